/*
 * Implements CPtxNetworkAdapter's queries over three parallel vectors: addresses, masks and
 * prefixes. AddAddress keeps them index-aligned by appending to all three at once. HasIPv4Address,
 * IsInSubnet and ToString only index masks when addresses and masks have equal size, while
 * GetSubnetRange bounds its index instead. IsInSubnet merges the host, subnet, DNS, DHCP and
 * gateway tests into a role bit set, which FormatAdapterAddressTags turns into text. ToString
 * renders the whole adapter for logs.
 */
#include "engine/network/network_adapter.h"

#include "shared/net/fire_address.h"
#include "shared/net/net_address.h"
#include "shared/util/text_utils.h"

#include <win32/text/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The address bytes that count for the version (4 or 16); 0 for no address.
std::size_t AddressLength(DWORD version) { return version == 4 ? 4 : version == 6 ? 16 : 0; }

// A version other than 4 or 6 gives length 0 and so no match, even for two equal all-zero
// addresses.
bool SameFireAddress(const FireAddress& a, const FireAddress& b) {
  const std::size_t length = AddressLength(a.version);
  return length != 0 && a.version == b.version && std::memcmp(a.address, b.address, length) == 0;
}

// Whether the first `prefix` bits of two 16-byte addresses are equal.
bool SamePrefix(const BYTE* a, const BYTE* b, unsigned prefix) {
  // Example: prefix 20 compares two whole bytes, then byte 2 under mask 0xF0 (rest 4). Prefixes
  // above 128 are treated as 128.
  prefix = std::min(prefix, 128u);
  const unsigned whole = prefix / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const BYTE mask = static_cast<BYTE>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

FireAddress AsFireAddress(const AdapterAddress& entry) {
  FireAddress address{};
  address.version = entry.kind;
  // The whole address buffer is copied whatever the kind; for an IPv4 entry only the first four
  // bytes carry meaning.
  std::memcpy(address.address, entry.address.address, sizeof address.address);
  return address;
}

const char16_t* MediumName(DWORD medium) {
  static constexpr const char16_t* kNames[] = {
      u"FW_PHYSICAL_MEDIUM_INVALID",       u"FW_PHYSICAL_MEDIUM_WIRED",         u"FW_PHYSICAL_MEDIUM_WIRELESS",
      u"FW_PHYSICAL_MEDIUM_VIRTUAL",       u"FW_PHYSICAL_MEDIUM_DIAL_UP",       u"FW_PHYSICAL_MEDIUM_TUNNEL_TEREDO",
      u"FW_PHYSICAL_MEDIUM_TUNNEL_6_TO_4", u"FW_PHYSICAL_MEDIUM_TUNNEL_ISATAP"};
  // Index 0 is excluded too, so an invalid or out-of-table medium comes back as null and ToString
  // prints it as a number.
  return medium >= 1 && medium < std::size(kNames) ? kNames[medium] : nullptr;
}

}  // namespace

DWORD CPtxNetworkAdapter::GatewayIp() const { return gateway.version == 4 ? IPv4HostOrder(gateway.address) : 0; }

void CPtxNetworkAdapter::SetGatewayIp(DWORD hostOrder) {
  // Example: 0xC0A80101 becomes the bytes C0 A8 01 01, which GatewayIp reads back as the same
  // number.
  gateway = MakeFireAddress(4, {static_cast<BYTE>(hostOrder >> 24), static_cast<BYTE>(hostOrder >> 16),
                                static_cast<BYTE>(hostOrder >> 8), static_cast<BYTE>(hostOrder)});
}

void CPtxNetworkAdapter::AddAddress(const FireAddress& address, DWORD mask, BYTE prefixLength) {
  AdapterAddress entry;
  entry.kind = address.version;
  // Any version other than 4, including 0, gets family 23.
  entry.address.family = address.version == 4 ? 2 : 23;
  std::memcpy(entry.address.address, address.address, sizeof entry.address.address);
  addresses.push_back(entry);
  // The mask and prefix are appended alongside the address so entry i in each vector refers to the
  // same address.
  masks.push_back(mask);
  prefixes.push_back(prefixLength);
}

bool CPtxNetworkAdapter::HasIPv4Address(DWORD gatewayCondition) const {
  // Vectors of unequal size are treated as having no usable address.
  if (!isPrivate || addresses.empty() || addresses.size() != masks.size()) return false;
  bool found = false;
  for (std::size_t i = 0; i < addresses.size() && !found; ++i) {
    // This excludes the all-zero address, a zero mask and the all-ones mask. The search stops at
    // the first qualifying IPv4 entry.
    found = addresses[i].kind == 4 && IPv4HostOrder(addresses[i].address.address) != 0 && masks[i] != 0 &&
            masks[i] != 0xFFFFFFFF;
  }
  if (!found) return false;
  if (gatewayCondition == 0) return true;
  // `gatewayCondition` is only tested against zero. Any non-zero value demands both a gateway MAC
  // length and a non-zero IPv4 gateway.
  return gatewayMacLength != 0 && GatewayIp() != 0;
}

bool CPtxNetworkAdapter::GetSubnetRange(DWORD& first, DWORD& last) const {
  const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const AdapterAddress& a) { return a.kind == 4; });
  if (ipv4 == addresses.end()) return false;
  const auto index = static_cast<std::size_t>(ipv4 - addresses.begin());
  // If masks is shorter than the index, the mask is 0 and the call returns false.
  const DWORD mask = index < masks.size() ? masks[index] : 0;
  // Example: mask 0xFFFFFF00 with base 0xC0A80101 gives first 0xC0A80100 and last 0xC0A801FF.
  const DWORD base = gateway.version == 4 ? GatewayIp() : IPv4HostOrder(ipv4->address.address);
  if (mask == 0) return false;
  first = mask & base;
  last = ~mask | base;
  return true;
}

DWORD CPtxNetworkAdapter::IsInSubnet(const FireAddress& address) const {
  const std::size_t length = AddressLength(address.version);
  if (length == 0) return 0;
  DWORD roles = 0;
  for (const AdapterAddress& own : addresses) {
    if (own.kind == address.version && std::memcmp(own.address.address, address.address, length) == 0) {
      roles |= kAddressRoleHost;
      break;
    }
  }
  if (addresses.size() == masks.size()) {
    const DWORD ipv4 = address.version == 4 ? IPv4HostOrder(address.address) : 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const AdapterAddress& own = addresses[i];
      if (own.kind != address.version) continue;
      // An entry without a mask (an adapter that is not configured) holds no subnet.
      bool match = false;
      if (address.version == 4) {
        const DWORD mask = masks[i];
        match = mask != 0 && (ipv4 & mask) == (IPv4HostOrder(own.address.address) & mask);
      } else if (i < prefixes.size() && prefixes[i] != 0) {
        match = SamePrefix(own.address.address, address.address, prefixes[i]);
      }
      if (match) {
        // Only HOST can be set at this point, so this adds LAN and keeps HOST. Matching one of the
        // adapter's own IPv4 addresses therefore yields 0x03.
        roles = (roles & kAddressRoleHost) != 0 ? kAddressRoleHost | kAddressRoleLan : kAddressRoleLan;
        break;
      }
    }
  }
  // The DNS, DHCP and gateway tests run independently of the subnet result, so their bits add to
  // it.
  for (const FireAddress& dns : dnsServers) {
    if (SameFireAddress(dns, address)) {
      roles |= kAddressRoleDns;
      break;
    }
  }
  if (SameFireAddress(dhcpServer, address)) roles |= kAddressRoleDhcp;
  if (SameFireAddress(gateway, address)) roles |= kAddressRoleGateway;
  return roles;
}

DWORD CPtxNetworkAdapter::NormalizeMacLength() {
  // All-zero MAC bytes force length 0 whatever length was stored.
  if (std::all_of(std::begin(gatewayMac), std::end(gatewayMac), [](BYTE b) { return b == 0; })) {
    gatewayMacLength = 0;
  } else if (gatewayMacLength >= 1 && gatewayMacLength <= 5) {
    gatewayMacLength = 6;
  }
  return gatewayMacLength;
}

std::u16string CPtxNetworkAdapter::ToString() const {
  // The MAC is printed over all kMaxMacLength bytes, not just gatewayMacLength.
  std::u16string text = plat::FormatW(u"Gateway:%s, MAC(length=%d):%s, Private:%s", FireAddressToString(&gateway),
                                      gatewayMacLength, FormatMacAddress(gatewayMac, kMaxMacLength),
                                      isPrivate ? u"True" : u"False");
  // Addresses are only listed when addresses and masks are aligned; a missing prefix prints as 0.
  if (addresses.size() == masks.size()) {
    const auto count = static_cast<DWORD>(addresses.size());
    for (DWORD i = 0; i < count; ++i) {
      const FireAddress address = AsFireAddress(addresses[i]);
      const DWORD prefix = i < prefixes.size() ? prefixes[i] : 0;
      text += plat::FormatW(u", IP(%d/%d):%s/%d", i + 1, count, FireAddressToString(&address), prefix);
      if (address.version == 4) text += plat::FormatW(u"(Mask: %s)", FormatIPv4HostOrder(masks[i]));
    }
  }
  text += plat::FormatW(u", DHCP:%s", FireAddressToString(&dhcpServer));
  for (const FireAddress& dns : dnsServers) text += plat::FormatW(u", DNS:%s", FireAddressToString(&dns));
  const char16_t* mediumName = MediumName(medium);
  text += mediumName != nullptr ? plat::FormatW(u", Media:%s", mediumName) : plat::FormatW(u", Media:%u", medium);
  text += plat::FormatW(u", Name:%s", name);
  text += plat::FormatW(u", Desc:%s", description);
  return text;
}

std::u16string FormatAdapterAddressTags(DWORD roles) {
  static constexpr std::pair<DWORD, const char16_t*> kTags[] = {{kAddressRoleHost, u"[HOST]"},
                                                                {kAddressRoleLan, u"[LAN]"},
                                                                {kAddressRoleDns, u"[DNS]"},
                                                                {kAddressRoleDhcp, u"[DHCP]"},
                                                                {kAddressRoleGateway, u"[GATEWAY]"}};
  std::u16string text;
  // Tags always come out in this fixed order, and bits outside the five are ignored. Example: 0x13
  // gives "[HOST][LAN][GATEWAY]".
  for (const auto& [bit, tag] : kTags) {
    if ((roles & bit) != 0) text += tag;
  }
  return text;
}
