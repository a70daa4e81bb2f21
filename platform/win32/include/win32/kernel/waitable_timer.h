// Waitable timers: kernel objects that become signalled at a due time, once or with a
// period, read from the platform clock.
#pragma once

#include <win32/security/access_rights.h>
#include <win32/base/types.h>

using PTIMERAPCROUTINE = void(CALLBACK*)(LPVOID argument, DWORD timerLowValue, DWORD timerHighValue);

#define TIMER_QUERY_STATE 0x0001
#define TIMER_MODIFY_STATE 0x0002
#define TIMER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | TIMER_QUERY_STATE | TIMER_MODIFY_STATE)

// Fails with ERROR_NOT_ENOUGH_MEMORY while the machine record's "fail_waitable_timers"
// is non-zero (tests use it to run a program out of timers).
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
// A negative due time is relative, in 100 ns units; a positive one is an absolute
// FILETIME (UTC). The period is in milliseconds (0: once). Completion routines are not
// supported here (ERROR_NOT_SUPPORTED).
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completionRoutine,
                      LPVOID argument, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);
