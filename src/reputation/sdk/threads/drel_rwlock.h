/* Reader/writer lock that prefers writers: once a writer waits, new readers queue behind
   it. Not recursive for the writer. */
#ifndef PTX_REPUTATION_SDK_DREL_RWLOCK_H
#define PTX_REPUTATION_SDK_DREL_RWLOCK_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/threads/drel_mutex.h"

DREL_BEGIN_DECLS

typedef struct Drel_RWLock {
  uint32_t magic; /* 0x53454D41 while created */
  int32_t writer;
  int32_t readers;
  Drel_Mutex lock;
  Drel_Cond writer_released;
  Drel_Cond last_reader_left;
} Drel_RWLock;

/* 1; 0 when a part cannot be created (nothing left allocated). */
int Drel_RWLockCreate(Drel_RWLock *rwlock) DREL_NOTHROW;
int Drel_RWLockReadLock(Drel_RWLock *rwlock) DREL_NOTHROW;
int Drel_RWLockReadUnlock(Drel_RWLock *rwlock) DREL_NOTHROW;
int Drel_RWLockWriteLock(Drel_RWLock *rwlock) DREL_NOTHROW;
int Drel_RWLockWriteUnlock(Drel_RWLock *rwlock) DREL_NOTHROW;
void Drel_RWLockDestroy(Drel_RWLock *rwlock) DREL_NOTHROW;

DREL_END_DECLS

#endif
