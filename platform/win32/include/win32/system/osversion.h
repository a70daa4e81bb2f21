// The operating system's version as the machine reports it, and version tests.
//
// The facts come from the machine's configuration record (keys "os.major", "os.minor",
// "os.build", "os.platform_id", "os.service_pack", "os.service_pack_minor", "os.csd",
// "os.product_type", "os.suite_mask", "os.kernel32_version"); a fresh machine is 64-bit
// Windows 10 22H2 (10.0.19045, kernel32 product version 10.0.19041.1).
#pragma once

#include <win32/base/types.h>

#include <string>

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using POSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

// The extended record continues the basic one, so a pointer to it passes where the
// basic record is asked for.
struct OSVERSIONINFOEXW : OSVERSIONINFOW {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using POSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

#define VER_SUITE_SMALLBUSINESS 0x00000001
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_BACKOFFICE 0x00000004
#define VER_SUITE_TERMINAL 0x00000010
#define VER_SUITE_SMALLBUSINESS_RESTRICTED 0x00000020
#define VER_SUITE_DATACENTER 0x00000080
#define VER_SUITE_SINGLEUSERTS 0x00000100
#define VER_SUITE_PERSONAL 0x00000200

// Members a version test looks at (type mask).
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

// Conditions (three bits per member in a condition mask).
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

#define VER_SET_CONDITION(mask, type, condition) ((mask) = VerSetConditionMask((mask), (type), (condition)))

// Fills OSVERSIONINFOW or OSVERSIONINFOEXW, told apart by dwOSVersionInfoSize (any other
// size fails with ERROR_INSUFFICIENT_BUFFER).
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// Sets the condition of each member named in `typeMask`.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

// Compares the running system with the members named in `typeMask`. Major, minor and
// service-pack numbers compare as one version, most significant first, under the
// condition of the most significant member named; build, platform and product type each
// under their own; suites with VER_AND (all) or VER_OR (any). FALSE with
// ERROR_OLD_WIN_VERSION when the system does not match, ERROR_INVALID_PARAMETER for a
// member without a valid condition.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);

namespace plat {

// The operating-system facts of the current machine.
struct OsFacts {
  DWORD major;
  DWORD minor;
  DWORD build;
  DWORD platformId;
  WORD servicePackMajor;
  WORD servicePackMinor;
  WORD suiteMask;
  BYTE productType;
  std::u16string csd;             // "Service Pack 1", or empty
  std::u16string kernel32Version;  // product and file version of kernel32.dll, "a.b.c.d"
};
OsFacts CurrentOsFacts();

}  // namespace plat
