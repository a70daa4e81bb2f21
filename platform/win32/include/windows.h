// The Windows base API as this platform layer provides it.
#pragma once

#include <win32/types.h>
#include <winerror.h>
#include <win32/lasterror.h>

BOOL CloseHandle(HANDLE handle);
