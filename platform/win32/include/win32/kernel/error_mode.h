// The process's error mode: which errors the system would show a box for. Nothing is ever
// shown here; the mode is kept for the process as at home, so that code that switches it
// and puts it back sees the value it set.
#pragma once

#include <win32/base/types.h>

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

// Sets the mode and returns the one before. SEM_NOALIGNMENTFAULTEXCEPT, once set, stays.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();
