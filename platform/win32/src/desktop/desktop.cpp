// The desktop's state in the machine record: what a test set, read on every call so that
// every process of the root sees the same desktop.
#include <win32/desktop/desktop.h>
#include <win32/desktop/windows.h>
#include <win32/files/machine.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/system/system_metrics.h>
#include <winerror.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Keys in the machine record for the foreground window, the primary monitor rectangle, the error
// OpenInputDesktop fails with, and whether the screen saver runs.
constexpr char kForeground[] = "desktop.foreground";
constexpr char kMonitor[] = "desktop.monitor";
constexpr char kInputError[] = "desktop.input_error";
constexpr char kScreenSaver[] = "desktop.screen_saver";
// Fixed handle values stand for the one monitor and the input desktop; the monitor and desktop
// calls below only compare against them and own nothing.
const HMONITOR kPrimaryMonitor = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x10001));
const HDESK kInputDesktop = reinterpret_cast<HDESK>(static_cast<UINT_PTR>(0x10021));

// Each test-set window is stored under its handle's numeric value, so a handle of value 5 becomes
// the key desktop.window.5.
std::string WindowKey(HWND window) {
  return "desktop.window." + std::to_string(reinterpret_cast<UINT_PTR>(window));
}

// Space-separated left, top, right, bottom, the order that PrimaryMonitorRect and
// FindDesktopWindow parse back with operator>>.
std::string RectText(const RECT& rect) {
  std::ostringstream text;
  text << rect.left << ' ' << rect.top << ' ' << rect.right << ' ' << rect.bottom;
  return text.str();
}

// Falls back to 1920x1080 at the origin when the setting is missing and also when it holds fewer
// than four numbers, because values are parsed into read and only copied when all four succeed.
RECT PrimaryMonitorRect() {
  RECT rect{0, 0, 1920, 1080};
  std::istringstream text(plat::MachineSetting(kMonitor, "0 0 1920 1080"));
  RECT read{};
  if (text >> read.left >> read.top >> read.right >> read.bottom) rect = read;
  return rect;
}

// This process's windows are hidden, borderless and owned by nobody.
std::optional<plat::DesktopWindow> OwnWindow(HWND window) {
  if (!IsWindow(window)) return std::nullopt;
  plat::DesktopWindow own;
  own.handle = window;
  own.visible = false;
  own.processId = GetCurrentProcessId();
  return own;
}

// A window of this process wins over a test-set record with the same handle; null is rejected
// before either lookup.
std::optional<plat::DesktopWindow> AnyWindow(HWND window) {
  if (window == nullptr) return std::nullopt;
  if (auto own = OwnWindow(window)) return own;
  return plat::FindDesktopWindow(window);
}

}  // namespace

// Writes the fields in the exact order FindDesktopWindow reads them: rectangle, borders, styles,
// owner as a number, then visible and infoReadable as 0 or 1, then the process id.
void plat::SetDesktopWindow(const DesktopWindow& window) {
  std::ostringstream text;
  text << RectText(window.rect) << ' ' << window.borderX << ' ' << window.borderY << ' ' << window.style << ' '
       << window.exStyle << ' ' << reinterpret_cast<UINT_PTR>(window.owner) << ' ' << (window.visible ? 1 : 0) << ' '
       << (window.infoReadable ? 1 : 0) << ' ' << window.processId;
  SetMachineSetting(WindowKey(window.handle), text.str());
}

std::optional<plat::DesktopWindow> plat::FindDesktopWindow(HWND window) {
  if (window == nullptr) return std::nullopt;
  const auto value = MachineSetting(WindowKey(window));
  if (!value) return std::nullopt;
  std::istringstream text(*value);
  DesktopWindow found;
  found.handle = window;
  UINT_PTR owner = 0;
  int visible = 0;
  int readable = 0;
  // A missing or non-numeric field makes the whole record count as absent rather than partly
  // filled.
  if (!(text >> found.rect.left >> found.rect.top >> found.rect.right >> found.rect.bottom >> found.borderX >>
        found.borderY >> found.style >> found.exStyle >> owner >> visible >> readable >> found.processId))
    return std::nullopt;
  found.owner = reinterpret_cast<HWND>(owner);
  found.visible = visible != 0;
  found.infoReadable = readable != 0;
  return found;
}

void plat::SetForegroundDesktopWindow(HWND window) {
  // A null window clears the key, so GetForegroundWindow falls back to 0 and returns null.
  if (window == nullptr) {
    SetMachineSetting(kForeground, std::nullopt);
    return;
  }
  SetMachineSetting(kForeground, std::to_string(reinterpret_cast<UINT_PTR>(window)));
}

void plat::SetPrimaryMonitorRect(const RECT& rect) { SetMachineSetting(kMonitor, RectText(rect)); }

void plat::SetScreenSize(int width, int height) {
  SetMachineSetting("screen.width", std::to_string(width));
  SetMachineSetting("screen.height", std::to_string(height));
}

void plat::SetInputDesktopError(DWORD error) { SetMachineSetting(kInputError, std::to_string(error)); }

void plat::SetScreenSaverRunning(bool running) { SetMachineSetting(kScreenSaver, running ? "1" : "0"); }

HWND GetForegroundWindow() {
  const long long value = plat::MachineSettingNumber(kForeground, 0);
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  const auto found = AnyWindow(window);
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId != nullptr) *processId = found->processId;
  // Only windows of this process report a thread, the calling one; other processes' windows return
  // 0 while still filling processId.
  return found->processId == GetCurrentProcessId() ? GetCurrentThreadId() : 0;
}

BOOL IsWindowVisible(HWND window) {
  const auto found = AnyWindow(window);
  // Own windows are always hidden, so only test-set windows marked visible give TRUE; an unknown
  // handle gives FALSE without setting an error.
  return found && found->visible ? TRUE : FALSE;
}

BOOL GetWindowInfo(HWND window, PWINDOWINFO info) {
  if (info == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto found = AnyWindow(window);
  // infoReadable lets an existing window refuse with the same error as a missing one.
  if (!found || !found->infoReadable) return plat::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  *info = WINDOWINFO{};
  // The struct is zeroed first, so fields not modelled read as zero; the client rectangle is
  // reported equal to the window rectangle.
  info->cbSize = sizeof(WINDOWINFO);
  info->rcWindow = found->rect;
  info->rcClient = found->rect;
  info->dwStyle = found->style;
  info->dwExStyle = found->exStyle;
  info->cxWindowBorders = found->borderX;
  info->cyWindowBorders = found->borderY;
  return TRUE;
}

HWND GetWindow(HWND window, UINT command) {
  const auto found = AnyWindow(window);
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only GW_OWNER is answered; any other command returns null without setting an error.
  return command == GW_OWNER ? found->owner : nullptr;
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  // Every known window, and every flag other than MONITOR_DEFAULTTONULL, leads to the single
  // primary monitor; only an unknown window with that flag gets null.
  if (AnyWindow(window) || flags != MONITOR_DEFAULTTONULL) return kPrimaryMonitor;
  return nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  // cbSize must cover at least MONITORINFO; a larger struct passes, but only the rectangles and
  // flags are written, and the work area equals the whole monitor.
  if (monitor != kPrimaryMonitor || info == nullptr || info->cbSize < sizeof(MONITORINFO))
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  info->rcMonitor = PrimaryMonitorRect();
  info->rcWork = info->rcMonitor;
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

HDESK OpenInputDesktop(DWORD, BOOL, DWORD) {
  // A nonzero stored code fails the call with that code; zero or an absent setting hands out the
  // fixed input-desktop handle.
  const auto error = static_cast<DWORD>(plat::MachineSettingNumber(kInputError, 0));
  if (error != 0) return plat::FailWith<HDESK>(error);
  return kInputDesktop;
}

BOOL CloseDesktop(HDESK desktop) {
  // Only the handle OpenInputDesktop hands out is accepted, and there is no state to release, so
  // it can be closed any number of times.
  return desktop == kInputDesktop ? TRUE : plat::FailWith(ERROR_INVALID_HANDLE);
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID param, UINT) {
  // Only SPI_GETSCREENSAVERRUNNING is supported, and its answer is written as a BOOL through
  // param.
  if (action != SPI_GETSCREENSAVERRUNNING || param == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *static_cast<BOOL*>(param) = plat::MachineSettingNumber(kScreenSaver, 0) != 0 ? TRUE : FALSE;
  return TRUE;
}
