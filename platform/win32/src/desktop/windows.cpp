// The process's windows: a table of classes and windows under one lock; procedures run
// outside it.
#include <win32/base/no_destructor.h>
#include <win32/desktop/windows.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/text/wstring.h>
#include <winerror.h>

#include "desktop/window_table.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Per window: the creating thread, which alone may destroy it or have SendMessageW reach it; the
// class procedure; the GWLP_USERDATA value; and the style from creation.
struct WindowRecord {
  DWORD threadId = 0;
  WNDPROC procedure = nullptr;
  LONG_PTR userData = 0;
  DWORD style = 0;
};

struct WindowTable {
  std::mutex lock;
  std::map<std::u16string, WNDPROC> classes;  // by lower-case name
  std::map<UINT_PTR, WindowRecord> windows;
  // Creation order, kept beside the map because the map is ordered by handle value; ProcessWindows
  // returns it.
  std::vector<HWND> order;
  UINT_PTR next = 0x30002;  // apart from the desktop's and the tests' handles
};

WindowTable& Table() {
  static plat::NoDestructor<WindowTable> table;
  return *table;
}

UINT_PTR Key(HWND window) { return reinterpret_cast<UINT_PTR>(window); }

// Only ASCII A to Z are folded, so names that differ only in the case of other letters stay
// distinct.
std::u16string ClassKey(LPCWSTR name) {
  std::u16string key(name);
  for (auto& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

// Copies the record out so callers can run the procedure after the lock is released.
bool FindWindowRecord(HWND window, WindowRecord& out) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const auto found = table.windows.find(Key(window));
  if (found == table.windows.end()) return false;
  out = found->second;
  return true;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpszClassName[0] == 0 ||
      windowClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& table = Table();
  std::lock_guard guard(table.lock);
  // Names collide regardless of case: registering "Main" after "MAIN" fails with
  // ERROR_CLASS_ALREADY_EXISTS.
  if (!table.classes.emplace(ClassKey(windowClass->lpszClassName), windowClass->lpfnWndProc).second) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The atom is 0xC000 plus the number of classes now registered: the first gets 0xC001, and after
  // one of two classes is unregistered the next registration gets 0xC002 again.
  return static_cast<ATOM>(0xC000 + table.classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (className == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  auto& table = Table();
  std::lock_guard guard(table.lock);
  if (table.classes.erase(ClassKey(className)) == 0) return plat::FailWith(ERROR_CLASS_DOES_NOT_EXIST);
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (className == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // The creating thread becomes the window's thread, so it gets a queue before anything can be
  // posted to the window.
  plat::detail::EnsureOwnMessageQueue();
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.classes.find(ClassKey(className));
    if (found == table.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    procedure = found->second;
    // Handles step by 4 from next, so the first two windows are 0x30002 and 0x30006.
    window = reinterpret_cast<HWND>(table.next);
    table.next += 4;
    table.windows[Key(window)] = WindowRecord{GetCurrentThreadId(), procedure, 0, style};
    table.order.push_back(window);
  }
  // Fields follow CREATESTRUCTW's declaration order, which puts height before width and y before
  // x.
  CREATESTRUCTW create{param,  instance,   menu,      parent, height,    width,
                       y,      x,          static_cast<LONG>(style), windowName, className, exStyle};
  // The procedure runs outside the lock so it can call back into these functions; returning -1
  // from WM_CREATE destroys the window, and creation returns null.
  if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  WindowRecord record;
  if (!FindWindowRecord(window, record)) return plat::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  // Only the creating thread may destroy; WM_DESTROY runs before removal, so the procedure can
  // still use the handle.
  if (record.threadId != GetCurrentThreadId()) return plat::FailWith(ERROR_ACCESS_DENIED);
  record.procedure(window, WM_DESTROY, 0, 0);
  auto& table = Table();
  std::lock_guard guard(table.lock);
  table.windows.erase(Key(window));
  std::erase(table.order, window);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  WindowRecord record;
  return FindWindowRecord(window, record) ? TRUE : FALSE;
}

// Any message passed here is dropped, with 0 as the result.
LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts to the calling thread's own queue instead.
  if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  WindowRecord record;
  if (!FindWindowRecord(window, record)) return plat::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  // The message goes to the queue of the window's thread and fails when that thread has no queue.
  if (!plat::detail::PostToThreadQueue(record.threadId, posted)) return plat::FailWith(ERROR_INVALID_THREAD_ID);
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord record;
  // The procedure runs only on the window's own thread; any other caller, or an unknown window,
  // gets 0 with no error set.
  if (!FindWindowRecord(window, record) || record.threadId != GetCurrentThreadId()) return 0;
  return record.procedure(window, message, wParam, lParam);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  WindowRecord record;
  // Only GWLP_USERDATA is kept; any other index is reported as a bad handle.
  if (index != GWLP_USERDATA || !FindWindowRecord(window, record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return record.userData;
}

// Changes the table entry in place under the lock, unlike the readers, which work on a copy, and
// returns the previous value.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const auto found = table.windows.find(Key(window));
  if (index != GWLP_USERDATA || found == table.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return std::exchange(found->second.userData, value);
}

std::vector<HWND> plat::ProcessWindows() {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  return table.order;
}

LRESULT plat::detail::DispatchToWindow(const MSG& message) {
  WindowRecord record;
  // A window destroyed after its message was posted is skipped and gives 0.
  if (!FindWindowRecord(message.hwnd, record)) return 0;
  return record.procedure(message.hwnd, message.message, message.wParam, message.lParam);
}
