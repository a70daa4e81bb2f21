// The steps of operating-system detection that do not depend on the version API type:
// the searches run through version tests, the generation table and the reading of
// kernel32's product version.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

namespace Fennrock::internal {

// One VerifyVersionInfoW call.
using VersionTest = std::function<BOOL(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask)>;

// The version numbers of kernel32.dll's product version.
struct KernelVersion {
  DWORD major;
  DWORD minor;
  DWORD build;
  DWORD revision;
};

// What the generation table gives for an NT-family version.
struct NtGeneration {
  DWORD generation;
  DWORD platform;
  WORD servicePackSearchFrom;  // 0: no search
};

// Whether the system's platform id is `id`.
bool IsPlatformId(const VersionTest& test, DWORD id);

// The system's minor version found by tests against multiples of 8, then halving
// steps; `limit` when it is not below the limit rounded up to a multiple of 8.
DWORD FindMinorVersion(const VersionTest& test, DWORD limit);

// The service pack from `start` down to 1 that the system has; 0 when none.
WORD FindServicePack(const VersionTest& test, WORD start);

NtGeneration ClassifyNtVersion(DWORD major, DWORD minor);

// Splits "a.b.c.d" at the full stops (empty parts kept) and reads up to four parts as
// unsigned decimal numbers (missing parts 0). False when the split gives no part.
bool ParseKernelProductVersion(std::u16string_view productVersion, KernelVersion& version);

}  // namespace Fennrock::internal
