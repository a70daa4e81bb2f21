// Scoped ownership of the utility layer's mutexes inside the C++ records.
#pragma once

#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/threads/drel_rwlock.h"

#include <type_traits>

namespace drel {

// A lock of the utility layer that lives as long as its record: made by `Create`, and
// destroyed by `Destroy` when it was made.
template <class Lock, int (*Create)(Lock*), void (*Destroy)(Lock*)>
class OwnedLock {
 public:
  OwnedLock() noexcept : created_(Create(&lock_) != 0) {}
  ~OwnedLock() {
    if (created_) Destroy(&lock_);
  }
  OwnedLock(const OwnedLock&) = delete;
  OwnedLock& operator=(const OwnedLock&) = delete;

  bool created() const { return created_; }
  Lock* get() { return &lock_; }

 private:
  Lock lock_{};
  bool created_;
};

// A recursive mutex, and a reader/writer lock.
using OwnedMutex = OwnedLock<Drel_Mutex, Drel_MutexCreate, Drel_MutexDestroy>;
using OwnedRWLock = OwnedLock<Drel_RWLock, Drel_RWLockCreate, Drel_RWLockDestroy>;

// Holds a lock, taken by `Take`, from its making until it goes (`Give`).
template <class Lock, int (*Take)(Lock*), int (*Give)(Lock*)>
class LockGuard {
 public:
  explicit LockGuard(Lock* lock) noexcept : lock_(lock) { Take(lock_); }
  template <class Owned>
    requires std::is_class_v<Owned>
  explicit LockGuard(Owned& owned) noexcept : LockGuard(owned.get()) {}
  ~LockGuard() { Give(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock* lock_;
};

using MutexGuard = LockGuard<Drel_Mutex, Drel_MutexLock, Drel_MutexUnlock>;
using ReadLockGuard = LockGuard<Drel_RWLock, Drel_RWLockReadLock, Drel_RWLockReadUnlock>;
using WriteLockGuard = LockGuard<Drel_RWLock, Drel_RWLockWriteLock, Drel_RWLockWriteUnlock>;

}  // namespace drel
