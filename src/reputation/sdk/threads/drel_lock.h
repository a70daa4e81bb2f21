// Scoped ownership of the utility layer's mutexes inside the C++ records.
#pragma once

#include "reputation/sdk/threads/drel_mutex.h"

namespace drel {

// A recursive mutex that lives as long as its record.
class OwnedMutex {
 public:
  OwnedMutex() noexcept : created_(Drel_MutexCreate(&mutex_) != 0) {}
  ~OwnedMutex() {
    if (created_) Drel_MutexDestroy(&mutex_);
  }
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  bool created() const { return created_; }
  Drel_Mutex* get() { return &mutex_; }

 private:
  Drel_Mutex mutex_;
  bool created_;
};

class MutexGuard {
 public:
  explicit MutexGuard(Drel_Mutex* mutex) noexcept : mutex_(mutex) { Drel_MutexLock(mutex_); }
  explicit MutexGuard(OwnedMutex& mutex) noexcept : MutexGuard(mutex.get()) {}
  ~MutexGuard() { Drel_MutexUnlock(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Drel_Mutex* mutex_;
};

}  // namespace drel

#include "reputation/sdk/threads/drel_rwlock.h"

namespace drel {

// A reader/writer lock that lives as long as its record.
class OwnedRWLock {
 public:
  OwnedRWLock() noexcept : created_(Drel_RWLockCreate(&lock_) != 0) {}
  ~OwnedRWLock() {
    if (created_) Drel_RWLockDestroy(&lock_);
  }
  OwnedRWLock(const OwnedRWLock&) = delete;
  OwnedRWLock& operator=(const OwnedRWLock&) = delete;

  bool created() const { return created_; }
  Drel_RWLock* get() { return &lock_; }

 private:
  Drel_RWLock lock_{};
  bool created_;
};

class ReadLockGuard {
 public:
  explicit ReadLockGuard(Drel_RWLock* lock) noexcept : lock_(lock) { Drel_RWLockReadLock(lock_); }
  ~ReadLockGuard() { Drel_RWLockReadUnlock(lock_); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  Drel_RWLock* lock_;
};

class WriteLockGuard {
 public:
  explicit WriteLockGuard(Drel_RWLock* lock) noexcept : lock_(lock) { Drel_RWLockWriteLock(lock_); }
  ~WriteLockGuard() { Drel_RWLockWriteUnlock(lock_); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  Drel_RWLock* lock_;
};

}  // namespace drel
