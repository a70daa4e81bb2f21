// The process's own windows: classes with a window procedure, creation (WM_CREATE) and
// destruction (WM_DESTROY) on the creating thread, and messages posted to a window, which
// land on the queue of its thread and reach its procedure through DispatchMessageW. A
// window is never drawn; the windows of other programs are the desktop's
// (win32/desktop/desktop.h).
#pragma once

#include <win32/base/geometry.h>
#include <win32/base/types.h>
#include <win32/threads/message_queue.h>
#include <vector>

using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HANDLE hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_ENDSESSION 0x0016
#define WM_WTSSESSION_CHANGE 0x02B1

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_BORDER 0x00800000L
#define WS_CAPTION 0x00C00000L
#define WS_EX_TOPMOST 0x00000008L
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#define GWLP_USERDATA (-21)

// Registers a class of this process; 0 with ERROR_CLASS_ALREADY_EXISTS for a name taken,
// ERROR_INVALID_PARAMETER without a name or procedure.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// Makes a window of a registered class owned by the calling thread and sends it WM_CREATE
// (with the CREATESTRUCTW); a procedure answering -1 destroys it again and the answer is
// null. ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise): WM_DESTROY,
// then the handle is gone; messages still queued for it are dropped by DispatchMessageW.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// To a window of this process (its thread's queue), or with a null window to the calling
// thread. ERROR_INVALID_WINDOW_HANDLE for a window that does not exist here.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure; only from the window's own thread (0 otherwise).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

namespace plat {

// The windows of this process, in creation order.
std::vector<HWND> ProcessWindows();

}  // namespace plat
