/*
 * LocalAlloc and LocalFree sit on the C heap: an HLOCAL is the block's own address, which
 * LocalFree passes to free before returning null.
 */
#include <win32/kernel/local_memory.h>

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstdlib>

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte request still gets a one-byte block, so a null result always means the allocation
  // failed.
  const SIZE_T size = bytes == 0 ? 1 : bytes;
  void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}
