// What the product asks the operating system about its version, the time and its shut-down.
#pragma once

#include <windows.h>

// Major version * 100 + minor version (601 for 6.1); 0 when the system cannot say.
DWORD GetOsVersionNumber();

// 1 for version 5.0, 2 for 5.1, 100 for every other version and when the system cannot say.
DWORD GetLegacyOsKind();

// The current UTC time in 100-nanosecond units since 1601.
ULONGLONG GetSystemTimeAsFileTime64();

// Whether Windows is shutting down (GetSystemMetrics(SM_SHUTTINGDOWN)).
bool IsWindowsShuttingDown();
