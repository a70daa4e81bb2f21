/*
 * Gives the TLS library one recursive mutex per numbered lock, heap-allocated recursive dynamic
 * locks, and the Windows thread id as its thread id. Install sizes the mutex array from
 * CRYPTO_num_locks and only then registers the callbacks. While the array exists, a second Install
 * changes nothing. Remove unregisters every callback before freeing the array. The test probes run
 * try_lock on a new thread, because a recursive mutex always admits its own owner.
 */
#include "reputation/libfeedback/ssl_thread_lock.h"

#include <openssl/crypto.h>
#include <windows.h>

#include <cassert>
#include <future>
#include <memory>
#include <mutex>
#include <new>

namespace feedback::ssl_thread_lock {

// Critical sections are recursive for their owner.
struct DynamicLock {
  std::recursive_mutex section;
};

namespace {

// Indexed by the lock number n that the locking callback receives; null before Install and after
// Remove.
std::unique_ptr<std::recursive_mutex[]> g_locks;
int g_lock_count = 0;

// A try_lock on the calling thread would succeed whenever that thread already owns the recursive
// mutex. std::async runs the probe on a new thread and get() waits for it, so the answer reflects
// another thread. A successful probe unlocks at once.
bool FreeFromAnotherThread(std::recursive_mutex& section) {
  return std::async(std::launch::async, [&section] {
           if (!section.try_lock()) return false;
           section.unlock();
           return true;
         }).get();
}

}  // namespace

bool Install() {
  // Repeat calls keep the existing array and the registered callbacks.
  if (g_locks != nullptr) return true;
  const int count = CRYPTO_num_locks();
  try {
    g_locks = std::make_unique<std::recursive_mutex[]>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The count is set only after the allocation succeeds, so a failed Install leaves LockCount at
  // 0.
  g_lock_count = count;
  CRYPTO_set_locking_callback(LockingCallback);
  static_cast<void>(CRYPTO_THREADID_set_callback(ThreadIdCallback));
  CRYPTO_set_dynlock_create_callback(DynamicLockCreate);
  CRYPTO_set_dynlock_lock_callback(DynamicLockLock);
  CRYPTO_set_dynlock_destroy_callback(DynamicLockDestroy);
  return true;
}

void Remove() {
  // The callbacks go first, so the library is no longer pointed at them when the array is freed.
  CRYPTO_set_locking_callback(nullptr);
  static_cast<void>(CRYPTO_THREADID_set_callback(nullptr));
  CRYPTO_set_dynlock_create_callback(nullptr);
  CRYPTO_set_dynlock_lock_callback(nullptr);
  CRYPTO_set_dynlock_destroy_callback(nullptr);
  g_lock_count = 0;
  g_locks.reset();
}

int LockCount() { return g_lock_count; }

void LockingCallback(int mode, int n, const char*, int) {
  // A mode with the CRYPTO_LOCK bit set enters lock n; any other mode leaves it.
  assert(n < g_lock_count);
  if (mode & CRYPTO_LOCK)
    g_locks[static_cast<std::size_t>(n)].lock();
  else
    g_locks[static_cast<std::size_t>(n)].unlock();
}

unsigned long ThreadIdCallback() { return GetCurrentThreadId(); }

DynamicLock* DynamicLockCreate(const char*, int) {
  try {
    // release() hands ownership to the TLS library, and DynamicLockDestroy takes it back.
    // Allocation failure yields nullptr.
    return std::make_unique<DynamicLock>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DynamicLockLock(int mode, DynamicLock* lock, const char*, int) {
  if (mode & CRYPTO_LOCK)
    lock->section.lock();
  else
    lock->section.unlock();
}

// The unique_ptr adopts the lock and deletes it at the end of the statement.
void DynamicLockDestroy(DynamicLock* lock, const char*, int) { std::unique_ptr<DynamicLock> owned(lock); }

// Indexes the array directly, so Install must have run and n must be below LockCount.
bool LockIsFree(int n) { return FreeFromAnotherThread(g_locks[static_cast<std::size_t>(n)]); }

bool DynamicLockIsFree(DynamicLock* lock) { return FreeFromAnotherThread(lock->section); }

}  // namespace feedback::ssl_thread_lock
