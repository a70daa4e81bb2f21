// Critical sections: recursive locks owned by a thread, as at home.
#pragma once

#include <win32/base/types.h>

// A plain record, as at home; the calls below treat OwningThread atomically.
struct RTL_CRITICAL_SECTION {
  DWORD OwningThread;   // thread id of the owner; 0 when free
  LONG RecursionCount;  // touched only by the owner
  ULONG_PTR SpinCount;
};
using CRITICAL_SECTION = RTL_CRITICAL_SECTION;
using PCRITICAL_SECTION = CRITICAL_SECTION*;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PRTL_CRITICAL_SECTION = RTL_CRITICAL_SECTION*;

#define CRITICAL_SECTION_NO_DEBUG_INFO 0x01000000

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD flags);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
