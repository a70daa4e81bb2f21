// What the firewall tells the suite's status framework: its provider name, its protection
// type, the one problem it reports and the byte layouts in which it hands them over.
#pragma once

#include <windows.h>

#include <array>

namespace providers {

inline constexpr char16_t kProviderName[] = u"PTX";
// The source name of the provider's log lines.
inline constexpr char16_t kProviderLog[] = u"HvPTXPPvImpl";
// Compared without regard to case.
inline constexpr char16_t kProtectionTypeId[] = u"0F167695-3F7C-421c-89E8-40544CE9D1A1";
// The firewall is off or its service is not running.
inline constexpr DWORD kProblemFirewallDisabled = 0x200;
// The second word of a problem record.
inline constexpr DWORD kProblemRecordKind = 2;
// No problem is reported in the first three minutes after boot.
inline constexpr ULONGLONG kBootGraceMs = 180000;
// An OEM value whose low byte is 3 keeps the problem from being reported.
inline constexpr LONG kOemProblemNotReported = 3;
inline constexpr LONG kOemProblemDisabledDefault = 0x101;
inline constexpr LONG kOemProblemServiceDefault = 0x102;

// The HRESULT of a product result code: S_OK when its low 17 bits are clear, else
// 0x80070000 with its low 16 bits.
HRESULT HResultFromProductCode(LONG code);

// Writes the problem record {problem id, 2} (8 bytes, little-endian) at `problems`.
void WriteProblemRecord(DWORD* problems, DWORD problemId);

// The one protection-type entry handed to the suite at registration: 8 zero bytes, then
// the address of the wide protection-type id.
class ProtectionTypeEntry {
 public:
  ProtectionTypeEntry();
  const void* Data() const { return bytes_.data(); }

 private:
  alignas(8) std::array<BYTE, 16> bytes_{};
};

bool IsFirewallProtectionType(LPCWSTR protectionTypeId);

}  // namespace providers
