/*
 * Converts by shifting byte by byte, so the bytes follow the little-endian layout on any host;
 * each derivation copies a base uid and overwrites one field.
 */
#include "firecore/policy/rule_uids.h"

#include <algorithm>

namespace {

// The intrusion-detection policy's uid, from which every IDS rule's uid is made.
constexpr GUID kIdsBase = {0x50585450, 0x0003, 0x0000, {0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};

DWORD LittleEndian32(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

void PutLittleEndian32(BYTE* bytes, DWORD value) {
  // Writes the low byte first, the inverse of LittleEndian32.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

GUID UidFromBytes(const BYTE* bytes) {
  GUID uid{};
  uid.Data1 = LittleEndian32(bytes);
  // For example, bytes 4 and 5 of 0x34 and 0x12 give Data2 0x1234.
  uid.Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
  uid.Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
  std::copy(bytes + 8, bytes + 16, uid.Data4);
  return uid;
}

std::array<BYTE, 16> UidBytes(const GUID& uid) {
  std::array<BYTE, 16> bytes{};
  PutLittleEndian32(bytes.data(), uid.Data1);
  bytes[4] = static_cast<BYTE>(uid.Data2);
  bytes[5] = static_cast<BYTE>(uid.Data2 >> 8);
  bytes[6] = static_cast<BYTE>(uid.Data3);
  bytes[7] = static_cast<BYTE>(uid.Data3 >> 8);
  std::copy(uid.Data4, uid.Data4 + 8, bytes.begin() + 8);
  return bytes;
}

GUID UidWithFirstField(GUID base, DWORD value) {
  base.Data1 = value;
  return base;
}

GUID UidWithCounter(GUID base, DWORD counter) {
  // Counter 1 writes 01 00 00 00 into Data4[4..7].
  PutLittleEndian32(base.Data4 + 4, counter);
  return base;
}

GUID IdsRuleUid(WORD id) {
  GUID uid = kIdsBase;
  // Unlike the other fields, the id goes in high byte first: id 0x0102 gives Data4 starting 01 02.
  uid.Data4[0] = static_cast<BYTE>(id >> 8);
  uid.Data4[1] = static_cast<BYTE>(id);
  return uid;
}
