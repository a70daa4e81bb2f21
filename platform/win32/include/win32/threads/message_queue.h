// Each thread's message queue: posted thread messages, the quit request and thread
// timers, as the message loops of the home platform see them. A thread gets its queue
// on its first message call (PeekMessageW, GetMessageW, MsgWaitForMultipleObjects,
// SetTimer, PostQuitMessage). There are no windows here: messages carry a null window.
#pragma once

#include <win32/base/geometry.h>
#include <win32/base/types.h>

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};
using PMSG = MSG*;
using LPMSG = MSG*;

using TIMERPROC = void(CALLBACK*)(HWND window, UINT message, UINT_PTR id, DWORD time);

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_TOUCH 0x0800
#define QS_POINTER 0x1000
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT | QS_TOUCH | QS_POINTER)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// >0 for a message, 0 for WM_QUIT, -1 on failure.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
LRESULT DispatchMessageW(const MSG* message);
BOOL TranslateMessage(const MSG* message);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Returns like WaitForMultipleObjects, or WAIT_OBJECT_0 + count when input of a kind in
// `wakeMask` has arrived since the thread last looked at its queue.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

// Thread timers (window null): WM_TIMER with the id in wParam and the callback in lParam.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback);
BOOL KillTimer(HWND window, UINT_PTR id);

namespace plat {

// A handler that DispatchMessageW runs for thread messages of one number, set once by the
// part of the platform that posts them (COM's calls into a single-threaded apartment).
using ThreadMessageHandler = LRESULT (*)(const MSG& message);
void SetThreadMessageHandler(UINT message, ThreadMessageHandler handler);

}  // namespace plat
