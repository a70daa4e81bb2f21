// Events, mutexes and the waits on kernel objects; the current process and thread.
//
// Named objects: "Global\" events and mutexes are the machine's, shared by every process
// of the machine root (their state lies in files of $PTX_ROOT/platform/objects; a name
// may not hold '/', '\' or control characters and is bounded in length). Other names
// live in one namespace of the process, where "Local\" names the same object as the
// bare name. Names are case-sensitive. A "Global\" object lives while a process holds a
// handle on it; a mutex whose owning thread or process ends is abandoned.
#pragma once

#include <win32/security/access_rights.h>
#include <win32/base/types.h>

#include <string_view>

#define INFINITE 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64

#define STATUS_WAIT_0 0x00000000
#define STATUS_ABANDONED_WAIT_0 0x00000080
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_ABANDONED_0 0x00000080
#define WAIT_FAILED 0xFFFFFFFF
// WAIT_TIMEOUT (258) is in winerror.h.

#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

#define PROCESS_NAME_NATIVE 0x00000001

// Pseudo-handles: -1 stands for the current process, -2 for the current thread.
HANDLE GetCurrentProcess();
// A handle on a process by its id: the calling process, or a simulated process that
// tests (and the stand-ins of outside components) have put into the table below. Any
// other id fails with ERROR_INVALID_PARAMETER, as the id of no process does at home.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// The Windows path of a process's image: the program's module path for the calling
// process, the table's path for a simulated one (as it was when the handle was opened).
// `size` holds the buffer's size in characters on entry and the length without the
// terminator on success; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER. Only
// Win32 paths are given (flags 0); PROCESS_NAME_NATIVE fails with ERROR_INVALID_PARAMETER.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size);

namespace plat {

// The simulated processes: other processes of the machine, known by id and the Windows
// path of their image. Setting an id again replaces its path; the calling process's own
// id cannot be simulated (false). Removing an id leaves handles opened before valid.
bool SetSimulatedProcess(DWORD processId, std::u16string_view imagePath);
void RemoveSimulatedProcess(DWORD processId);

}  // namespace plat
