/*
 * Tests CMutexLock with a zero timeout on a free mutex, on one owned by another thread, and on one
 * abandoned by a thread that exited. FreeForOthers probes from a separate thread because a Win32
 * mutex lets its owner wait on it again, so a probe from the owning thread would always succeed.
 */
#include "shared/base/mutex_lock.h"

#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether another thread can take the mutex at once (and gives it back).
bool FreeForOthers(HANDLE mutex) {
  DWORD wait = WAIT_FAILED;
  std::thread([&] {
    wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
  }).join();
  // WAIT_ABANDONED counts as not free, even though the probe then owns the mutex and gives it
  // back.
  return wait == WAIT_OBJECT_0;
}

TEST(MutexLock, HoldsAFreeMutexForItsScope) {
  const ptxtest::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  {
    const CMutexLock lock(mutex.get(), 0);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(FreeForOthers(mutex.get()));
  }
  EXPECT_TRUE(FreeForOthers(mutex.get()));
}

TEST(MutexLock, AWaitThatTimesOutReleasesNothing) {
  const ptxtest::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, nullptr));  // this thread owns it
  bool locked = true;
  std::thread([&] {
    const CMutexLock lock(mutex.get(), 0);
    locked = lock.IsLocked();
  }).join();
  EXPECT_FALSE(locked);
  // The first release succeeds and the second fails, so ownership stayed at the single count taken
  // by CreateMutexW; the timed-out lock took nothing and released nothing.
  EXPECT_TRUE(ReleaseMutex(mutex.get())) << "still this thread's";
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
}

TEST(MutexLock, AnAbandonedMutexIsNotHeldAndNotKept) {
  const ptxtest::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  // The thread exits while it still owns the mutex, so the next wait returns WAIT_ABANDONED.
  std::thread([&] { WaitForSingleObject(mutex.get(), 0); }).join();  // ends owning it
  {
    const CMutexLock lock(mutex.get(), 0);
    // An abandoned wait does grant ownership, yet the lock reports not locked; the probe below
    // shows it also gave that ownership back.
    EXPECT_FALSE(lock.IsLocked());
  }
  EXPECT_TRUE(FreeForOthers(mutex.get()));
}

}  // namespace
