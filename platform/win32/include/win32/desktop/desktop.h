// The interactive desktop as the alert program sees it: the foreground window and the
// windows it is owned by (other programs' windows, described by a test), the primary
// monitor and the screen size, whether the input desktop can be opened and whether the
// screen saver runs. All of it is state of the machine root, in its configuration record
// ("desktop.foreground", "desktop.window.<handle>", "desktop.monitor", "screen.width",
// "screen.height", "desktop.input_error", "desktop.screen_saver"), so every process of the
// root sees what a test set. A fresh machine has no foreground window, a 1920x1080 primary
// monitor, a reachable input desktop and no screen saver.
#pragma once

#include <win32/base/geometry.h>
#include <win32/base/types.h>

#include <optional>

DECLARE_HANDLE(HDESK);

struct WINDOWINFO {
  DWORD cbSize;
  RECT rcWindow;
  RECT rcClient;
  DWORD dwStyle;
  DWORD dwExStyle;
  DWORD dwWindowStatus;
  UINT cxWindowBorders;
  UINT cyWindowBorders;
  ATOM atomWindowType;
  WORD wCreatorVersion;
};
using PWINDOWINFO = WINDOWINFO*;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;

#define GW_OWNER 4
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#define DESKTOP_READOBJECTS 0x0001
#define DESKTOP_SWITCHDESKTOP 0x0100
#define SPI_GETSCREENSAVERRUNNING 0x0072

HWND GetForegroundWindow();
// The thread id (0 for another program's window) and the process id of a window.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL IsWindowVisible(HWND window);
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist, or one whose information
// a test made unreadable.
BOOL GetWindowInfo(HWND window, PWINDOWINFO info);
// GW_OWNER only: the owner, or null.
HWND GetWindow(HWND window, UINT command);
// The primary monitor for a window on it (every window is), else by the flags.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// Fails with the machine's "desktop.input_error" when it is set (not 0).
HDESK OpenInputDesktop(DWORD flags, BOOL inherit, DWORD desiredAccess);
BOOL CloseDesktop(HDESK desktop);
// SPI_GETSCREENSAVERRUNNING only (a BOOL at `param`); ERROR_INVALID_PARAMETER otherwise.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID param, UINT winIni);

namespace plat {

// Another program's window on the desktop, as a test describes it.
struct DesktopWindow {
  HWND handle = nullptr;  // a value of the test's choice, not null
  RECT rect{};
  UINT borderX = 0;
  UINT borderY = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND owner = nullptr;
  bool visible = true;
  bool infoReadable = true;  // false: GetWindowInfo fails for it
  DWORD processId = 0;
};

void SetDesktopWindow(const DesktopWindow& window);
std::optional<DesktopWindow> FindDesktopWindow(HWND window);
// Null: no window in front.
void SetForegroundDesktopWindow(HWND window);
void SetPrimaryMonitorRect(const RECT& rect);
void SetScreenSize(int width, int height);
// 0: the input desktop opens.
void SetInputDesktopError(DWORD error);
void SetScreenSaverRunning(bool running);

}  // namespace plat
