/*
 * Thin Win32 queries: GetVersionExW folded into major*100+minor, a code for two versions derived
 * from it, the system clock as one 64-bit count, and the shut-down metric.
 */
#include "shared/os/os_queries.h"

DWORD GetOsVersionNumber() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return 0;
  return info.dwMajorVersion * 100 + info.dwMinorVersion;
}

DWORD GetLegacyOsKind() {
  switch (GetOsVersionNumber()) {
    case 500: return 1;
    case 501: return 2;
    default: return 100;
  }
}

ULONGLONG GetSystemTimeAsFileTime64() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

bool IsWindowsShuttingDown() { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }
