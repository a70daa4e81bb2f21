// A minimal ATL window: CWindowImpl<T> makes a hidden window whose messages go to T's
// message map (BEGIN_MSG_MAP, MESSAGE_HANDLER, END_MSG_MAP). One window class per T,
// registered on the first Create. The window's handle is cleared once WM_DESTROY has been
// handled.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <typeinfo>

namespace ATL {

// The message map of a window class: answers whether the message was handled, with its
// result in `result`.
#define BEGIN_MSG_MAP(theClass)                                                                                  \
 public:                                                                                                         \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD = 0) { \
    (void)hWnd;                                                                                                  \
    BOOL bHandled = TRUE;                                                                                        \
    (void)bHandled;

// Each entry resets bHandled to TRUE before calling its handler, so a FALSE left by an earlier
// entry does not carry over. A handler that sets it to FALSE passes the message on to later
// entries and then to DefWindowProcW, though lResult already holds its return value.
#define MESSAGE_HANDLER(msg, func)                     \
  if (uMsg == (msg)) {                                 \
    bHandled = TRUE;                                   \
    lResult = func(uMsg, wParam, lParam, bHandled);    \
    if (bHandled) return TRUE;                         \
  }

// Reaching the end means no entry kept the message, and the FALSE makes WindowProc fall back to
// DefWindowProcW.
#define END_MSG_MAP() \
  return FALSE;       \
  }

class CWindow {
 public:
  HWND m_hWnd = nullptr;

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  operator HWND() const { return m_hWnd; }
};

template <class T>
class CWindowImpl : public CWindow {
 public:
  // A second Create for the same T finds its class already registered and accepts
  // ERROR_CLASS_ALREADY_EXISTS; any other registration failure returns null. The object's address
  // travels as the creation parameter so WindowProc can bind it at WM_CREATE. Position and size
  // are always CW_USEDEFAULT.
  HWND Create(HWND parent, LPRECT = nullptr, LPCWSTR windowName = nullptr, DWORD style = 0, DWORD exStyle = 0) {
    const std::u16string className = ClassName();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CWindowImpl::WindowProc;
    windowClass.lpszClassName = className.c_str();
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return ::CreateWindowExW(exStyle, className.c_str(), windowName != nullptr ? windowName : u"", style,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, nullptr,
                             static_cast<CWindowImpl*>(this));
  }

 private:
  // Widens each byte of the type's name, so different T get different classes and all windows of
  // one T share a class.
  static std::u16string ClassName() {
    const std::string name = typeid(T).name();
    return u"ATL:" + std::u16string(name.begin(), name.end());
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWindowImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CREATE) {
      self = static_cast<CWindowImpl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      self->m_hWnd = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // GWLP_USERDATA starts at zero, so messages that arrive before WM_CREATE reach only
    // DefWindowProcW.
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    if (!static_cast<T*>(self)->ProcessWindowMessage(window, message, wParam, lParam, result, 0))
      result = DefWindowProcW(window, message, wParam, lParam);
    // The handle is cleared only after dispatch, so the WM_DESTROY handler still sees it. Later
    // messages such as WM_NCDESTROY still reach the map, with m_hWnd null.
    if (message == WM_DESTROY) self->m_hWnd = nullptr;
    return result;
  }
};

}  // namespace ATL
