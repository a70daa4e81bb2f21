// What the alert program asks of the interactive session before and while it shows an
// alert. The tool-help functions are looked up in kernel32 once per process.
#include "alert/alerts/alert_manager.h"

#include "shared/base/scoped_handle.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/logging/logging.h"
#include "shared/suite/process_administrator.h"

#include <mutex>
#include <string>

namespace {

constexpr char16_t kManagerUnit[] = u"AlertManager";
// IsFullScreenWindow returns false once depth reaches 10. Depth starts at 0, so at most ten
// windows are examined: the foreground window and nine owners.
constexpr int kMaxOwnerDepth = 10;

// The tool-help entry points, bound at run time. ForProcesses tells whether the three needed for a
// process walk are all present.
struct ToolHelp {
  decltype(&CreateToolhelp32Snapshot) createSnapshot = nullptr;
  decltype(&Process32FirstW) processFirst = nullptr;
  decltype(&Process32NextW) processNext = nullptr;
  decltype(&Module32FirstW) moduleFirst = nullptr;
  decltype(&Module32NextW) moduleNext = nullptr;

  bool ForProcesses() const { return createSnapshot != nullptr && processFirst != nullptr && processNext != nullptr; }
};

// Binds under std::call_once, so concurrent first callers wait for a single lookup. When kernel32
// cannot be loaded, every pointer stays null and ForProcesses is false from then on.
const ToolHelp& ToolHelpFunctions() {
  static std::once_flag once;
  static ToolHelp functions;
  std::call_once(once, [] {
    HMODULE kernel = LoadLibraryW(u"kernel32.dll");  // kept for the life of the process
    if (kernel == nullptr) return;
    functions.createSnapshot =
        reinterpret_cast<decltype(&CreateToolhelp32Snapshot)>(GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
    functions.processFirst = reinterpret_cast<decltype(&Process32FirstW)>(GetProcAddress(kernel, "Process32FirstW"));
    functions.processNext = reinterpret_cast<decltype(&Process32NextW)>(GetProcAddress(kernel, "Process32NextW"));
    functions.moduleFirst = reinterpret_cast<decltype(&Module32FirstW)>(GetProcAddress(kernel, "Module32FirstW"));
    functions.moduleNext = reinterpret_cast<decltype(&Module32NextW)>(GetProcAddress(kernel, "Module32NextW"));
  });
  return functions;
}

// Whether the process `processId` runs explorer.exe or dwm.exe; false when it is not
// found or the tool-help functions are missing.
bool IsShellProcess(DWORD processId) {
  const ToolHelp& help = ToolHelpFunctions();
  if (!help.ForProcesses()) return false;
  // A snapshot of all processes. The scoped handle closes it on every return below.
  const HANDLE opened = help.createSnapshot(TH32CS_SNAPPROCESS, 0);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const Fennrock::CScopedHandle snapshot(opened);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = help.processFirst(snapshot.get(), &entry); more; more = help.processNext(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != processId) continue;
    // szExeFile may hold a path, so only the part after the last backslash or slash is compared,
    // ignoring case. For example, "C:\Windows\Explorer.EXE" matches explorer.exe.
    std::u16string name(entry.szExeFile);
    const auto slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    return _wcsicmp(name.c_str(), u"explorer.exe") == 0 || _wcsicmp(name.c_str(), u"dwm.exe") == 0;
  }
  return false;
}

}  // namespace

// The shell's own windows, such as the desktop and taskbar, never count as full screen. A
// processId of 0, where the lookup failed, skips the shell test, and the window is then judged by
// IsFullScreenWindow from depth 0.
bool CAlertManager::IsFullScreenAppRunning() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return false;
  DWORD processId = 0;
  GetWindowThreadProcessId(foreground, &processId);
  if (processId != 0 && IsShellProcess(processId)) return false;
  return IsFullScreenWindow(foreground, 0);
}

// A window counts as full screen when it is visible, its outer rectangle reaches every edge of its
// monitor, and it is either borderless or topmost. Otherwise its owner window is tried, one level
// deeper, until the owner chain ends or the depth limit is hit.
bool CAlertManager::IsFullScreenWindow(HWND window, int depth) {
  if (window == nullptr || depth >= kMaxOwnerDepth || !IsWindowVisible(window)) return false;
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  if (!GetWindowInfo(window, &info)) return false;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  HMONITOR onMonitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  // When the monitor's info cannot be read, the rectangle is zeroed so that the primary screen
  // size becomes the reference below.
  if (onMonitor == nullptr || !GetMonitorInfoW(onMonitor, &monitor)) monitor.rcMonitor = RECT{};
  RECT screen = monitor.rcMonitor;
  if (screen.left == 0 && screen.top == 0 && screen.right == 0 && screen.bottom == 0)
    screen = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const RECT& rect = info.rcWindow;
  // The right and bottom edges get one pixel of slack. With a screen of 0,0,1920,1080, a window of
  // 0,0,1919,1079 covers it, because 1919+1 >= 1920 and 1079+1 >= 1080. A window starting at 1,0
  // does not.
  const bool covers = rect.left <= screen.left && rect.top <= screen.top && rect.right + 1 >= screen.right &&
                      rect.bottom + 1 >= screen.bottom;
  if (covers) {
    const bool borderless = info.cxWindowBorders == 0 && info.cyWindowBorders == 0;
    return borderless || (info.dwExStyle & WS_EX_TOPMOST) != 0;
  }
  return IsFullScreenWindow(GetWindow(window, GW_OWNER), depth + 1);
}

// The input desktop counts as reachable when it opens for reading. It also counts as reachable
// when opening fails with no error or with access denied. Any other error is logged and gives
// false, which the session monitor takes as an inactive session.
bool CAlertManager::IsDeskopEnabled() {
  HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (desktop != nullptr) {
    CloseDesktop(desktop);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == 0 || error == ERROR_ACCESS_DENIED) return true;
  ETW_LOG(4, kManagerUnit, u"CAlertManager::IsDeskopEnabled", u"Cannot open desktop: 0x%x %s", error,
          Fennrock::FormatSystemMessage(error).c_str());
  return false;
}

bool CAlertManager::IsScreenSaverRunning() {
  BOOL running = FALSE;
  // A failed query is reported as no screensaver running.
  if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return false;
  if (running) ETW_LOG(4, kManagerUnit, u"CAlertManager::IsScreenSaverRunning", u"Screensaver is running");
  return running != FALSE;
}

bool CAlertManager::IsUserAdmin() {
  constexpr char16_t kFunction[] = u"CAlertManager::IsUserAdmin";
  const AdministratorsMembership membership = ReadAdministratorsMembership();
  // When the token or its groups cannot be read, the answer is true, so the user is taken to be an
  // administrator. Otherwise only kPresent gives true.
  if (membership.outcome == AdministratorsMembership::kTokenNotOpened) {
    ETW_LOG(4, kManagerUnit, kFunction, u"Failed to get process token: win32 error = %d", membership.error);
    return true;
  }
  if (membership.outcome == AdministratorsMembership::kGroupsNotRead) {
    ETW_LOG(4, kManagerUnit, kFunction, u"Failed to get token groups: win32 error = %d", membership.error);
    return true;
  }
  const bool admin = membership.outcome == AdministratorsMembership::kPresent;
  ETW_LOG(3, kManagerUnit, kFunction, u"Is user in admin group: %s", admin ? u"yes" : u"no");
  return admin;
}
