// The records of the home system's process creation, and CreateProcessW, which starts a
// program the way the platform starts every program (win32/kernel/detached_process.h).
#pragma once

#include <win32/base/types.h>

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NO_WINDOW 0x08000000

// Starts the program of `commandLine` (or `applicationName`, with the arguments of the
// command line after its first word) detached, on this process's machine root and with
// its environment; the other arguments have no meaning here. hProcess (and hThread, a
// second handle to the same process) are signalled once the program has ended.
// ERROR_FILE_NOT_FOUND when the program is no runnable file of the root.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION information);

// Ends the calling process at once with `exitCode`, whatever its other threads are doing:
// open files are flushed and nothing else runs (no destructors of statics, no handlers
// registered with atexit). The host keeps the low 8 bits of the code as the exit status.
[[noreturn]] void ExitProcess(UINT exitCode);

// Privileges of a token.
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

// A process of a snapshot of the system's processes.
#define TH32CS_SNAPPROCESS 0x00000002

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[260];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
