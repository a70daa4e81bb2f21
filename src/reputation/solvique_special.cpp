// The addresses and domains the reputation client never rates: private and special-purpose
// ranges, and the maker's own web services.
#include "reputation/solvique.h"

#include "shared/net/fire_address.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace {

// An IPv4 address as a number in host order.
DWORD HostOrder(const FireAddress& address) {
  const BYTE* b = address.address;
  return (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | b[3];
}

SolviqueSpecialEntry Range(std::initializer_list<BYTE> first, std::initializer_list<BYTE> last) {
  // The third field is 1 for a range and 0 for a single address; IsSpecialAddress compares IPv4
  // entries by start and end alone.
  return {MakeFireAddress(kFireAddressV4, first), MakeFireAddress(kFireAddressV4, last), 1};
}

SolviqueSpecialEntry Single(std::initializer_list<BYTE> address) {
  return {MakeFireAddress(kFireAddressV4, address), MakeFireAddress(kFireAddressV4, address), 0};
}

SolviqueSpecialEntry Prefix(std::initializer_list<BYTE> network, DWORD length) {
  // For IPv6 the second address holds a mask, not an end, and the third field holds the prefix
  // length.
  return {MakeFireAddress(kFireAddressV6, network), CSolvique::BuildPrefixMask(length), length};
}

// The maker's company site, reputation service, security community and site ratings.
constexpr const char16_t* kSpecialDomains[] = {u"*.halvex.com", u"*.solvique.com", u"*.community.halvex.com",
                                               u"*.siterating.halvex.com"};

}  // namespace

void CSolvique::InitSpecialAddresses() {
  // Assigns rather than appends, so it must run before LoadSpecialAddresses or it drops the file's
  // entries and domains.
  m_specialEntries = {
      Range({10, 0, 0, 0}, {10, 255, 255, 255}),
      Range({172, 16, 0, 0}, {172, 31, 255, 255}),
      Range({192, 168, 0, 0}, {192, 168, 255, 255}),
      Range({224, 0, 0, 0}, {239, 255, 255, 255}),
      Range({169, 254, 0, 0}, {169, 254, 255, 255}),
      Range({232, 0, 0, 0}, {232, 255, 255, 255}),
      Range({239, 0, 0, 0}, {239, 255, 255, 255}),
      Range({127, 0, 0, 0}, {127, 255, 255, 255}),
      Single({0, 0, 0, 0}),
      Single({255, 255, 255, 255}),
      Prefix({0xfe, 0x80}, 10),
      Prefix({0xff, 0x02}, 32),
      Prefix({0xff, 0x00}, 8),
      Prefix({}, 128),
      Prefix({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128),
  };
  m_specialDomains.assign(std::begin(kSpecialDomains), std::end(kSpecialDomains));
}

FireAddress CSolvique::BuildPrefixMask(DWORD prefixLength) {
  FireAddress mask{};
  mask.version = kFireAddressV6;
  // Sets the leading prefixLength bits, most significant first: length 10 gives ff c0 and then
  // zeros, lengths above 128 stop at 128, and 0 gives an all-zero mask.
  for (DWORD bit = 0; bit < prefixLength && bit < 128; ++bit) mask.address[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
  return mask;
}

BOOL CSolvique::IsSpecialAddress(const FireAddress& address) const {
  for (const SolviqueSpecialEntry& entry : m_specialEntries) {
    if (entry.start.version != address.version) continue;
    if (address.version == kFireAddressV4) {
      const DWORD value = HostOrder(address);
      // The range is inclusive at both ends.
      if (HostOrder(entry.start) <= value && value <= HostOrder(entry.endOrMask)) return TRUE;
    } else if (address.version == kFireAddressV6) {
      bool inside = true;
      // A byte matches when the masked address byte equals start's byte, so start must have no
      // bits outside the mask; for example, bytes fe 81 masked by ff c0 give fe 80.
      for (int i = 0; i < 16 && inside; ++i)
        inside = (address.address[i] & entry.endOrMask.address[i]) == entry.start.address[i];
      if (inside) return TRUE;
    }
  }
  return FALSE;
}
