// The local heap: fixed blocks that LocalFree releases (buffers the system allocates for
// its caller, as FormatMessageW does with FORMAT_MESSAGE_ALLOCATE_BUFFER).
#pragma once

#include <win32/base/types.h>

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A block of at least `bytes` bytes (zeroed with LMEM_ZEROINIT), or null with
// ERROR_NOT_ENOUGH_MEMORY. Only fixed blocks are provided: other flags give
// ERROR_INVALID_PARAMETER.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Releases a block; returns null. Null is accepted and ignored.
HLOCAL LocalFree(HLOCAL block);
