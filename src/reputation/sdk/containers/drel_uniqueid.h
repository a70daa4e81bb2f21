/* Unique integer ids from a fixed closed range [low, high]: an acquire always hands out the
   lowest free id, a release takes an id back for reuse. Free runs stay one block however
   long they are; only the used part of the range is kept as bitmaps of at most 32 ids, so
   memory grows with the ids in use, not with the range. Any thread may acquire and release;
   creation and destruction must not overlap other calls on the same allocator. */
#ifndef PTX_REPUTATION_SDK_DREL_UNIQUEID_H
#define PTX_REPUTATION_SDK_DREL_UNIQUEID_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_UniqueId Drel_UniqueId;
typedef Drel_UniqueId *Drel_UniqueIdHandle;

#define DREL_UNIQUEID_HANDLE_NULL ((Drel_UniqueIdHandle)0)
#define DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT 0u
#define DREL_UNIQUEID_HANDLEDESTROY_FLAG_DEFAULT 0u

/* 1 and the handle; 0 when the out pointer is null, low > high, or memory, the lock or a tree
   cannot be had (nothing is left allocated). The flags and the size hint change nothing. */
int Drel_UniqueId_HandleCreate(Drel_UniqueIdHandle *out_handle, uint32_t low, uint32_t high, uint32_t flags,
                               int32_t size_hint) DREL_NOTHROW;
/* Frees the allocator and sets the handle to DREL_UNIQUEID_HANDLE_NULL; 1, or 0 for a null
   pointer or handle, or when one of its trees could not be destroyed (freed all the same). */
int Drel_UniqueId_HandleDestroy(Drel_UniqueIdHandle *handle, uint32_t flags) DREL_NOTHROW;
/* 1 and the lowest free id; 0 when every id is taken, the allocator is broken (see below), or
   memory or a tree operation fails. */
int Drel_UniqueId_Acquire(Drel_UniqueIdHandle handle, uint32_t *out_id) DREL_NOTHROW;
/* 1 when the id was freed; 0 when it lies outside the range or is not taken, or memory or a
   tree operation fails. An allocator whose two indexes no longer agree (a tree update that
   failed half-way) is broken for good: its acquires fail and its releases return 1 doing
   nothing. */
int Drel_UniqueId_Release(Drel_UniqueIdHandle handle, uint32_t id) DREL_NOTHROW;

DREL_END_DECLS

#endif
