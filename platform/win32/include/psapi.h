// The process status functions: the file of a process's module.
#pragma once

#include <windows.h>

// The Windows path of the program file of `process` (a handle from OpenProcess or the
// current process's pseudo-handle); `module` must be null or the program's own module
// here, as no process maps other modules it could be asked about. The text is cut to
// `size` - 1 characters with its terminator; the characters copied, or 0 with
// ERROR_INVALID_HANDLE for a handle on no process and ERROR_INVALID_PARAMETER for
// another module or no buffer.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);
