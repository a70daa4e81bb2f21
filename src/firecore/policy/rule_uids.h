// Uids of the rules that the bridge numbers or derives: from the 16 bytes of a program's
// MD5, with a process id in the first field, with a counter in the last four bytes, and the
// intrusion-detection rule of a settings entry. Uids keep the Windows in-memory layout
// (Data1, Data2 and Data3 little-endian, then Data4), so a uid's bytes are the bytes the
// core compares.
#pragma once

#include <windows.h>

#include <array>

// The uid whose in-memory bytes are `bytes` (16 of them).
GUID UidFromBytes(const BYTE* bytes);
// The 16 in-memory bytes of a uid.
std::array<BYTE, 16> UidBytes(const GUID& uid);
// `base` with its first 32-bit field (Data1) set to `value`.
GUID UidWithFirstField(GUID base, DWORD value);
// `base` with its last four bytes set to `counter`, little-endian.
GUID UidWithCounter(GUID base, DWORD counter);
// {50585450-0003-0000-HHLL-102030405060}: the intrusion-detection rule of the settings
// entry whose id has the high byte HH and the low byte LL.
GUID IdsRuleUid(WORD id);
