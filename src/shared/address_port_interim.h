// INTERIM, until the shared network address and port utilities land: the few of their
// names the settings model uses, with the same meaning, so that the model builds and is
// tested meanwhile. Removed when the real utilities arrive.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A 32-bit family (2 IPv4, 23 IPv6) and 16 address bytes in network order.
struct AddressRecord {
  DWORD family;
  BYTE address[16];
};

// Port ranges (low port in the low 16 bits, high port in the high 16 bits), unique, in
// insertion order.
class CPortList {
 public:
  bool Add(DWORD value, bool skipFullRange = false);
  void AddAll(const CPortList& other);
  const std::vector<DWORD>& Values() const { return values_; }
  bool operator==(const CPortList&) const = default;

 private:
  std::vector<DWORD> values_;
};

void ParsePortRanges(const std::u16string& text, CPortList& list);
void FormatPortRanges(std::u16string& text, const CPortList& list);
std::u16string FormatIpAddress(const BYTE* address, DWORD family);
bool ResolveHostAddress(LPCWSTR text, BOOL allowNames, AddressRecord* record);
