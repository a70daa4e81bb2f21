// CAlertManager: the alert program's one object that decides when an alert reaches the
// screen, and the checks made before anything is shown (foreground_checks.cpp).
#pragma once

#include <windows.h>

class CAlertManager {
 public:
  // Whether a full-screen program other than the shell (explorer, dwm) is in front.
  static bool IsFullScreenAppRunning();
  // Whether `window`, or an owner of it up to depth 10, covers its monitor and is
  // borderless or topmost.
  static bool IsFullScreenWindow(HWND window, int depth);
  // Whether the input desktop can be opened; true as well when access is denied.
  static bool IsDeskopEnabled();
  static bool IsScreenSaverRunning();
  // Whether the process token lists BUILTIN\Administrators (with any attributes); true
  // when the token or its groups cannot be read.
  static bool IsUserAdmin();
};
