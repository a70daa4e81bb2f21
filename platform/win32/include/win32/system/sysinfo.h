// Facts about the processor, the process and the machine's name.
#pragma once

#include <win32/kernel/sync.h>  // GetCurrentProcess

#include <win32/base/types.h>

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xffff
#define PROCESSOR_AMD_X8664 8664

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// An x64 machine with the host's processors, or as many as the machine record's
// "processors" says (1 to 64). A 64-bit process sees the native facts, so both calls
// answer the same.
void GetSystemInfo(LPSYSTEM_INFO info);
void GetNativeSystemInfo(LPSYSTEM_INFO info);

// Every process here is a 64-bit process on 64-bit Windows: TRUE with *wow64 FALSE for
// the current process (the pseudo-handle) and for process handles.
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

// File-system redirection of a 32-bit process: there is none in a 64-bit process, so
// switching it off succeeds and changes nothing (the old value given back is null), and
// switching it back succeeds. FALSE with ERROR_INVALID_PARAMETER for a null pointer to
// the old value.
BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID oldValue);

#define MAX_COMPUTERNAME_LENGTH 15

// The machine's name (configuration key "computer_name"), upper case. `size` holds the
// buffer's capacity in characters and receives the length without the terminator; a
// short buffer fails with ERROR_BUFFER_OVERFLOW and receives the size needed.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
