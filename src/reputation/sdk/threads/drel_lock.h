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
