/*
 * Conversions and byte layouts shared by the status query and repair.
 */
#include "providers/status/protection_problem.h"

#include <win32/text/casefold.h>

#include <cstdint>

namespace providers {

HRESULT HResultFromProductCode(LONG code) {
  const auto bits = static_cast<ULONG>(code);
  // 0x06000000 has its low 17 bits clear and gives S_OK; 0x06000002 gives 0x80070002.
  if ((bits & 0x1FFFFu) == 0) return S_OK;
  return static_cast<HRESULT>(0x80070000u | (bits & 0xFFFFu));
}

void WriteProblemRecord(DWORD* problems, DWORD problemId) {
  // Written byte by byte, low byte first, so the layout is little-endian whatever the host's
  // order.
  auto* bytes = reinterpret_cast<BYTE*>(problems);
  const DWORD words[2] = {problemId, kProblemRecordKind};
  for (int word = 0; word < 2; ++word)
    for (int i = 0; i < 4; ++i) bytes[4 * word + i] = static_cast<BYTE>(words[word] >> (8 * i));
}

ProtectionTypeEntry::ProtectionTypeEntry() {
  const auto address = reinterpret_cast<std::uintptr_t>(&kProtectionTypeId[0]);
  // Only bytes 8 onward are set; bytes 0 to 7 keep the initializer's zeros.
  for (std::size_t i = 0; i < sizeof(address); ++i) bytes_[8 + i] = static_cast<BYTE>(address >> (8 * i));
}

bool IsFirewallProtectionType(LPCWSTR protectionTypeId) {
  return protectionTypeId != nullptr && plat::EqualsNoCase(protectionTypeId, kProtectionTypeId);
}

}  // namespace providers
