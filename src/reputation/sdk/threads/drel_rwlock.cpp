/*
 * Implements a reader/writer lock that lets writers go first, built from one recursive mutex that
 * guards a writer flag and a reader count, plus two conditions. A writer first waits until no
 * other writer holds the flag, then sets it so that new readers block, then waits for the readers
 * already inside to leave. The last reader to leave wakes it, and a releasing writer wakes every
 * blocked reader and writer.
 */
#include "reputation/sdk/threads/drel_rwlock.h"

#include <cstdint>

namespace {
constexpr std::uint32_t kRWLockMagic = 0x53454D41;  // "SEMA"
}

extern "C" {

int Drel_RWLockCreate(Drel_RWLock* rwlock) noexcept {
  rwlock->writer = 0;
  rwlock->readers = 0;
  if (Drel_MutexCreate(&rwlock->lock) == 0) return 0;
  // Each failing step destroys the parts made before it, so a result of 0 leaves nothing
  // allocated.
  if (Drel_CondCreate(&rwlock->writer_released) == 0) {
    Drel_MutexDestroy(&rwlock->lock);
    return 0;
  }
  if (Drel_CondCreate(&rwlock->last_reader_left) == 0) {
    Drel_CondDestroy(&rwlock->writer_released);
    Drel_MutexDestroy(&rwlock->lock);
    return 0;
  }
  rwlock->magic = kRWLockMagic;
  return 1;
}

int Drel_RWLockReadLock(Drel_RWLock* rwlock) noexcept {
  Drel_MutexLock(&rwlock->lock);
  while (rwlock->writer != 0) Drel_CondWait(&rwlock->writer_released, &rwlock->lock);
  ++rwlock->readers;
  Drel_MutexUnlock(&rwlock->lock);
  return 1;
}

int Drel_RWLockReadUnlock(Drel_RWLock* rwlock) noexcept {
  Drel_MutexLock(&rwlock->lock);
  if (rwlock->readers > 0) --rwlock->readers;
  // Only a writer that set its flag waits for the last reader.
  if (rwlock->readers == 0 && rwlock->writer != 0) Drel_CondBroadcast(&rwlock->last_reader_left);
  Drel_MutexUnlock(&rwlock->lock);
  return 1;
}

int Drel_RWLockWriteLock(Drel_RWLock* rwlock) noexcept {
  Drel_MutexLock(&rwlock->lock);
  while (rwlock->writer != 0) Drel_CondWait(&rwlock->writer_released, &rwlock->lock);
  rwlock->writer = 1;
  while (rwlock->readers > 0) Drel_CondWait(&rwlock->last_reader_left, &rwlock->lock);
  Drel_MutexUnlock(&rwlock->lock);
  return 1;
}

int Drel_RWLockWriteUnlock(Drel_RWLock* rwlock) noexcept {
  Drel_MutexLock(&rwlock->lock);
  rwlock->writer = 0;
  Drel_CondBroadcast(&rwlock->writer_released);
  Drel_MutexUnlock(&rwlock->lock);
  return 1;
}

void Drel_RWLockDestroy(Drel_RWLock* rwlock) noexcept {
  rwlock->magic = 0;
  rwlock->writer = 0;
  rwlock->readers = 0;
  Drel_MutexDestroy(&rwlock->lock);
  Drel_CondDestroy(&rwlock->writer_released);
  Drel_CondDestroy(&rwlock->last_reader_left);
}

}  // extern "C"
