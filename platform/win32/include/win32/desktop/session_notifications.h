// Terminal-services session notifications ("wtsapi32.dll"): a window of this process
// registers, and every session change written into the machine root (by any process of
// it, plat::WriteSessionChange) is posted to it as WM_WTSSESSION_CHANGE (wParam the event,
// lParam the session id). Only changes written after the registration arrive.
#pragma once

#include <win32/base/types.h>

#define NOTIFY_FOR_THIS_SESSION 0
#define NOTIFY_FOR_ALL_SESSIONS 1

#define WTS_CONSOLE_CONNECT 0x1
#define WTS_CONSOLE_DISCONNECT 0x2
#define WTS_REMOTE_CONNECT 0x3
#define WTS_REMOTE_DISCONNECT 0x4
#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOGOFF 0x6
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8
#define WTS_SESSION_REMOTE_CONTROL 0x9

// ERROR_INVALID_WINDOW_HANDLE for a window that is not this process's.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
BOOL WTSUnRegisterSessionNotification(HWND window);

namespace plat {

// Appends one change to the machine root's session changes ("platform/session_changes").
bool WriteSessionChange(DWORD event, DWORD sessionId);

}  // namespace plat
