// The COM task allocator: memory one component allocates and another frees.
#pragma once

#include <win32/base/types.h>

LPVOID CoTaskMemAlloc(SIZE_T size);
// A null block is allocated anew; a size of 0 frees the block and returns null.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

namespace plat {

// Tests: from now on the `n`-th allocation of the task allocator (CoTaskMemAlloc, or a
// CoTaskMemRealloc that allocates; counted from 1 over every thread of the process)
// fails with null, once; 0 lets every allocation succeed again.
void FailTaskAllocationAt(unsigned n);

}  // namespace plat
