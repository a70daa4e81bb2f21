// Threads: creation (also suspended), exit codes, names, sleeping on the platform clock.
#pragma once

#include <win32/base/types.h>

#include <functional>
#include <string>

using PTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);
using LPTHREAD_START_ROUTINE = PTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define STILL_ACTIVE 259

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);

// The C run time's thread calls.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*), void* argument,
                              unsigned initFlags, unsigned* threadId);
[[noreturn]] void _endthreadex(unsigned exitCode);
// A thread whose handle closes itself when the thread ends: the value returned is that
// handle (it may already be gone), or -1 with the error in GetLastError when no thread
// starts (ERROR_INVALID_PARAMETER for a null start).
std::uintptr_t _beginthread(void(__cdecl* start)(void*), unsigned stackSize, void* argument);

void Sleep(DWORD milliseconds);
// There are no asynchronous procedure calls here, so an alertable sleep is a plain one.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread();

namespace plat {

// Starts a detached host thread that runs `body`; false when the system refuses.
// `stackSize` 0 takes the default.
bool StartHostThread(std::function<void()> body, std::size_t stackSize = 0);

// The description given to a thread by SetThreadDescription (empty when none).
std::u16string ThreadDescription(HANDLE thread);

}  // namespace plat
