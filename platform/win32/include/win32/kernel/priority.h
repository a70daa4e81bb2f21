// Priority classes of a process. Every process of a machine root shares the host's
// scheduler as it stands; what a class asks for is kept, so that the process (and its
// tests) can read back what it chose.
#pragma once

#include <win32/base/types.h>

#include <vector>

#define IDLE_PRIORITY_CLASS 0x00000040
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define PROCESS_MODE_BACKGROUND_BEGIN 0x00100000
#define PROCESS_MODE_BACKGROUND_END 0x00200000

// Of the calling process only (GetCurrentProcess()); any other handle fails with
// ERROR_INVALID_HANDLE, an unknown class with ERROR_INVALID_PARAMETER. The background
// mode is entered and left once (a second begin or an end outside it:
// ERROR_PROCESS_MODE_ALREADY_BACKGROUND, ERROR_PROCESS_MODE_NOT_BACKGROUND).
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
// The class last set (NORMAL_PRIORITY_CLASS at first); 0 with ERROR_INVALID_HANDLE for
// another process.
DWORD GetPriorityClass(HANDLE process);

namespace plat {

// Every class (and mode) SetPriorityClass took in this process, in order.
std::vector<DWORD> PriorityClassesSet();

}  // namespace plat
