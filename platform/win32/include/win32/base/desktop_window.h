// The desktop window, which owns top-level windows and the dialogs of elevation. There
// are no windows here: the desktop is one fixed handle that callers can name as owner.
#pragma once

#include <win32/base/types.h>

inline HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x10010)); }
