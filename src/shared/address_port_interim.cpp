// INTERIM (see the header).
#include "shared/address_port_interim.h"

#include <win32/utf.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

// With the low port in the low 16 bits, 0xFFFF0000 is the range 0-65535; it is dropped only on
// request. A value already present is refused, which keeps the list unique.
bool CPortList::Add(DWORD value, bool skipFullRange) {
  if (skipFullRange && value == 0xFFFF0000) return false;
  if (std::find(values_.begin(), values_.end(), value) != values_.end()) return false;
  values_.push_back(value);
  return true;
}

void CPortList::AddAll(const CPortList& other) {
  for (const DWORD value : other.values_) Add(value);
}

// Commas split the text, and empty tokens are skipped. Looping while start <= size lets the last
// token, which has no comma after it, be read.
void ParsePortRanges(const std::u16string& text, CPortList& list) {
  list = CPortList();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(u',', start), text.size());
    const std::u16string token = text.substr(start, comma - start);
    start = comma + 1;
    if (token.empty()) continue;
    // The search starts at index 1, so a leading minus is read as a sign. A trailing dash, as in
    // "5-", is not a range: high equals low. For "1000-2000" the stored value is 2000<<16|1000,
    // and ports outside 0-65535 are dropped.
    const std::size_t dash = token.find(u'-', 1);
    const bool range = dash != std::u16string::npos && dash + 1 < token.size();
    const LONG low = wcstol(token.c_str(), nullptr, 10);
    const LONG high = range ? wcstol(token.c_str() + dash + 1, nullptr, 10) : low;
    if (low >= 0 && low <= 65535 && high >= 0 && high <= 65535)
      list.Add(static_cast<DWORD>(high) << 16 | static_cast<DWORD>(low));
  }
}

// A range whose low and high are equal is written as one port. For example, 80 and 1000-2000 give
// "80,1000-2000" once the trailing commas are stripped.
void FormatPortRanges(std::u16string& text, const CPortList& list) {
  text.clear();
  for (const DWORD value : list.Values()) {
    const DWORD low = value & 0xFFFF;
    const DWORD high = value >> 16;
    text += plat::Utf8ToUtf16(std::to_string(low));
    if (low != high) text += u"-" + plat::Utf8ToUtf16(std::to_string(high));
    text += u",";
  }
  while (!text.empty() && text.back() == u',') text.pop_back();
}

// Only the low 16 bits of the family are compared; an unknown family or a failed conversion gives
// an empty string.
std::u16string FormatIpAddress(const BYTE* address, DWORD family) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if ((family & 0xFFFF) == 2) return inet_ntop(AF_INET, address, buffer, sizeof(buffer)) ? plat::Utf8ToUtf16(buffer) : u"";
  if ((family & 0xFFFF) == 23) return inet_ntop(AF_INET6, address, buffer, sizeof(buffer)) ? plat::Utf8ToUtf16(buffer) : u"";
  return {};
}

// Only numeric IPv4 and IPv6 text is accepted; anything else returns false, and the record is
// written only on success, when it is non-null.
bool ResolveHostAddress(LPCWSTR text, BOOL, AddressRecord* record) {
  const std::string narrow = plat::Utf16ToUtf8(text);
  AddressRecord found{};
  BYTE bytes[16] = {};
  if (inet_pton(AF_INET, narrow.c_str(), bytes) == 1) {
    found.family = 2;
    for (int i = 0; i < 4; ++i) std::memcpy(found.address + 4 * i, bytes, 4);
  } else if (inet_pton(AF_INET6, narrow.c_str(), bytes) == 1) {
    found.family = 23;
    std::memcpy(found.address, bytes, 16);
  } else {
    return false;
  }
  if (record != nullptr) *record = found;
  return true;
}
