/* Process-wide registers of allocations and of read-only mapped file regions. */
#ifndef PTX_REPUTATION_SDK_DREL_MMAP_H
#define PTX_REPUTATION_SDK_DREL_MMAP_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Start and end the allocation register (it records nothing); 1 also when already in that
   state. */
int Drel_MemTrackInit(void) DREL_NOTHROW;
int Drel_MemTrackCleanup(void) DREL_NOTHROW;

/* Start (reading the allocation granularity) and end the mapped-region register; 1. */
int Drel_MmapTrackInit(void) DREL_NOTHROW;
int Drel_MmapTrackCleanup(void) DREL_NOTHROW;

/* Maps `size` bytes of the host file `path` from `offset`, read-only, and returns the
   address of the offset within the mapping, or null. With a slot that holds a descriptor
   (not -1) that descriptor is used and never closed; with a slot holding -1 the file is
   opened, its descriptor stored in the slot and left to the caller to close; without a slot
   the register closes the file when the region is released. The file must hold offset +
   size bytes. */
const void *Drel_MmapFileRegion(int *descriptor_slot, const char *path, int64_t offset, uint64_t size,
                                const char *source_file, const char *function, int line) DREL_NOTHROW;
/* Releases the region that `address` starts; anything else changes nothing. */
void Drel_MunmapFileRegion(const void *address, const char *source_file, const char *function,
                           int line) DREL_NOTHROW;

static inline const void *Drel_MmapTrackMap(int *descriptor_slot, const char *path, int64_t offset, uint64_t size,
                                            const char *source_file, const char *function, int line) {
  return Drel_MmapFileRegion(descriptor_slot, path, offset, size, source_file, function, line);
}
static inline void Drel_MmapTrackUnmap(const void *address, const char *source_file, const char *function) {
  Drel_MunmapFileRegion(address, source_file, function, 0);
}

DREL_END_DECLS

#endif
