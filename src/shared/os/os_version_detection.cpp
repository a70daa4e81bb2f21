/*
 * Detection steps driven by a version test: each probe fills one member of a version record, sets
 * that member's condition and asks whether the running system satisfies it. The platform, minor
 * version and service pack are found by such probes. The generation table and the product-version
 * parser make no system calls.
 */
#include "shared/os/os_version_detection.h"

#include "shared/util/split_string.h"

namespace Fennrock::internal {
namespace {

// Tests one member of the system's version against `info` under `condition`.
bool Holds(const VersionTest& test, OSVERSIONINFOEXW& info, DWORD type, BYTE condition) {
  // The size is set here so that callers fill only the member under test; the mask carries the
  // condition for that one type.
  info.dwOSVersionInfoSize = sizeof(info);
  return test(&info, type, VerSetConditionMask(0, type, condition)) == TRUE;
}

bool MinorIs(const VersionTest& test, DWORD value, BYTE condition) {
  OSVERSIONINFOEXW info{};
  info.dwMinorVersion = value;
  return Holds(test, info, VER_MINORVERSION, condition);
}

// Leading decimal digits; 0 when there are none.
DWORD ParseUnsigned(std::u16string_view text) {
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

}  // namespace

bool IsPlatformId(const VersionTest& test, DWORD id) {
  OSVERSIONINFOEXW info{};
  info.dwPlatformId = id;
  return Holds(test, info, VER_PLATFORMID, VER_EQUAL);
}

DWORD FindMinorVersion(const VersionTest& test, DWORD limit) {
  // With limit 100 the probes go up to 104. For a minor version of 10, 8 is not above it but 16
  // is, so v becomes 12. Then 10 < 12 gives 10, 10 < 10 fails and gives 11, and 11 is not equal,
  // so 10 is returned.
  const DWORD top = (limit + 7) / 8 * 8;
  DWORD v = 8;
  bool below = false;
  while (v <= top) {
    below = MinorIs(test, v, VER_LESS);
    if (below) break;
    v += 8;
  }
  if (!below) return limit;
  v -= 4;
  for (DWORD step : {2u, 1u}) v = MinorIs(test, v, VER_LESS) ? v - step : v + step;
  return MinorIs(test, v, VER_EQUAL) ? v : v - 1;
}

WORD FindServicePack(const VersionTest& test, WORD start) {
  // A start of 0 runs no probe and gives 0.
  for (WORD n = start; n >= 1; --n) {
    OSVERSIONINFOEXW info{};
    info.wServicePackMajor = n;
    if (Holds(test, info, VER_SERVICEPACKMAJOR, VER_EQUAL)) return n;
  }
  return 0;
}

NtGeneration ClassifyNtVersion(DWORD major, DWORD minor) {
  // The fields are the generation, the platform code and the first service pack to probe. Majors 7
  // to 9 and those above 10 give generation 12.
  if (major <= 4) return {3, 0, 0};
  if (major == 5) return minor == 0 ? NtGeneration{4, 0, 4} : NtGeneration{6, 1, 3};
  if (major == 6) {
    switch (minor) {
      case 0: return {7, 1, 2};
      case 1: return {8, 1, 1};
      case 2: return {9, 1, 0};
      default: return {10, 1, 0};
    }
  }
  if (major == 10) return {11, 1, 0};
  return {12, 1, 0};
}

bool ParseKernelProductVersion(std::u16string_view productVersion, KernelVersion& version) {
  const auto parts = Tavin::SplitString(productVersion, u'.', false);
  if (parts.empty()) return false;
  DWORD* fields[] = {&version.major, &version.minor, &version.build, &version.revision};
  // "6.1.7601.17514" gives 6, 1, 7601, 17514 and "10.0" gives 10, 0, 0, 0; parts after the fourth
  // are ignored.
  for (std::size_t i = 0; i < 4; ++i) *fields[i] = i < parts.size() ? ParseUnsigned(parts[i]) : 0;
  return true;
}

}  // namespace Fennrock::internal
