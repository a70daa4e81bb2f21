// The entry points of the suite's utility library "HvUtil.dll" that the product calls,
// looked up by name when the library is bound. Results are Win32 codes (0 success)
// unless said otherwise.
#pragma once

#include <windows.h>

namespace hvutil {

// The machine's hardware id into `buffer` (`capacity` characters); `flags` is the caller's.
using HvGetHardwareIDFn = DWORD (*)(LPWSTR buffer, DWORD capacity, DWORD flags);
// Non-zero into `on` while Windows is in connected standby.
using IsCSModeOnFn = DWORD (*)(DWORD* on);
// Starts watching connected standby: an event signalled on entering, one on leaving, and
// a text the library owns until HvEndCSMonitor gets it back.
using HvBeginCSMonitorFn = DWORD (*)(HANDLE* enterEvent, HANDLE* exitEvent, LPWSTR* resultText);
using HvEndCSMonitorFn = DWORD (*)(HANDLE enterEvent, HANDLE exitEvent, LPWSTR resultText);
// Opens `url` in the user's browser.
using HvShellExecuteFn = DWORD (*)(LPCWSTR url);

}  // namespace hvutil
