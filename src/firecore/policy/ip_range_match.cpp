#include "firecore/policy/ip_range_match.h"

#include <cstring>

#include "shared/net/fire_address.h"

bool AddRemoteRange(HvxFire::IMatchListBuilder* matches, const CPTXIPRule& rule) {
  FireAddress from{};
  if (!SockAddrToFireAddress(&rule.fromAddress, &from)) return false;
  if (from.version == kFireAddressV4) {
    // The range's family is the from address's; the to address gives its first four bytes.
    FireAddress to{};
    to.version = kFireAddressV4;
    std::memcpy(to.address, rule.toAddress.address, 4);
    return matches->AddAddressRange(FW_SIDE_REMOTE, &from, &to, 0) == FWSTATUS_SUCCESS;
  }
  return matches->AddAddressPrefix(FW_SIDE_REMOTE, &from, static_cast<BYTE>(rule.ipv6PrefixLength), 0) ==
         FWSTATUS_SUCCESS;
}
