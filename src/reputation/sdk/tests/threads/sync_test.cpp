// Mutexes, condition variables and the reader/writer lock under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/threads/drel_rwlock.h"

namespace {

// Yields until the condition holds; the other threads need no real time, only turns.
void WaitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

// Reads the waiter count under the condition's own internal lock, so the test sees a count
// consistent with what the waiters wrote.
int Waiters(Drel_Cond& cond) {
  pthread_mutex_lock(&cond.lock);
  const int waiters = cond.waiters;
  pthread_mutex_unlock(&cond.lock);
  return waiters;
}

class CondThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Drel_MutexCreate(&mutex_), 1);
    ASSERT_EQ(Drel_CondCreate(&cond_), 1);
  }
  // Joins before destroying, so every waiter has to have been woken by the test, or TearDown
  // blocks.
  void TearDown() override {
    for (auto& t : threads_) t.join();
    EXPECT_EQ(Drel_CondDestroy(&cond_), 1);
    Drel_MutexDestroy(&mutex_);
  }

  // Starts `n` waiters and returns once all of them wait.
  void StartWaiters(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        Drel_MutexLock(&mutex_);
        // A result of 1 counts as a broadcast wake-up; any other result counts as a signal.
        const int result = Drel_CondWait(&cond_, &mutex_);
        (result == 1 ? byBroadcast_ : bySignal_)++;
        woken_++;  // last: a test that sees it also sees how the waiter was woken
        Drel_MutexUnlock(&mutex_);
      });
    // Returns only when all n threads sit in Drel_CondWait; a wake-up sent earlier would be lost,
    // as WakeUpsWithoutWaitersAreNotKept shows.
    WaitUntil([&] { return Waiters(cond_) == n; });
  }

  Drel_Mutex mutex_;
  Drel_Cond cond_;
  std::vector<std::thread> threads_;
  std::atomic<int> woken_{0}, byBroadcast_{0}, bySignal_{0};
};

}  // namespace

TEST(MutexThreads, RecursiveForItsOwnerExclusiveForOthers) {
  Drel_Mutex mutex;
  ASSERT_EQ(Drel_MutexCreate(&mutex), 1);
  EXPECT_EQ(Drel_MutexLock(&mutex), 1);
  EXPECT_EQ(Drel_MutexLock(&mutex), 1);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    Drel_MutexLock(&mutex);
    entered = true;
    Drel_MutexUnlock(&mutex);
  });
  // After one unlock the mutex is still held once, so the other thread must not have entered.
  Drel_MutexUnlock(&mutex);
  std::this_thread::yield();
  EXPECT_FALSE(entered.load()) << "still held once";
  Drel_MutexUnlock(&mutex);
  other.join();
  EXPECT_TRUE(entered.load());

  long counter = 0;
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t)
    adders.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        Drel_MutexLock(&mutex);
        ++counter;
        Drel_MutexUnlock(&mutex);
      }
    });
  for (auto& t : adders) t.join();
  // 4 threads times 5000 increments make 20000, which is reached only if no two increments
  // overlapped.
  EXPECT_EQ(counter, 20000);
  Drel_MutexDestroy(&mutex);
}

TEST_F(CondThreads, SignalWakesOneWaiterAndSaysSo) {
  StartWaiters(2);
  Drel_CondSignal(&cond_);
  WaitUntil([&] { return woken_.load() == 1; });
  EXPECT_EQ(bySignal_.load(), 1);
  EXPECT_EQ(Waiters(cond_), 1);
  Drel_CondSignal(&cond_);
  WaitUntil([&] { return woken_.load() == 2; });
  EXPECT_EQ(bySignal_.load(), 2);
}

TEST_F(CondThreads, TwoSignalsInARowWakeTwoWaiters) {
  StartWaiters(3);
  Drel_CondSignal(&cond_);
  Drel_CondSignal(&cond_);
  WaitUntil([&] { return woken_.load() == 2; });
  EXPECT_EQ(Waiters(cond_), 1);
  // Wakes the waiter still left, so TearDown can join it.
  Drel_CondBroadcast(&cond_);
}

TEST_F(CondThreads, BroadcastWakesEveryWaiterAndSaysSo) {
  StartWaiters(3);
  Drel_CondBroadcast(&cond_);
  WaitUntil([&] { return woken_.load() == 3; });
  EXPECT_EQ(byBroadcast_.load(), 3);
  EXPECT_EQ(bySignal_.load(), 0);
}

TEST_F(CondThreads, WakeUpsWithoutWaitersAreNotKept) {
  // A signal and a broadcast with nobody waiting are dropped: the waiter started afterwards stays
  // asleep until the next signal.
  Drel_CondSignal(&cond_);
  Drel_CondBroadcast(&cond_);
  StartWaiters(1);
  std::this_thread::yield();
  EXPECT_EQ(woken_.load(), 0);
  Drel_CondSignal(&cond_);
  WaitUntil([&] { return woken_.load() == 1; });
  EXPECT_EQ(bySignal_.load(), 1);
}

// Two readers hold the lock; a writer arrives and waits for them; a third reader arriving
// then queues behind the writer.
TEST(RWLockThreads, WaitingWriterGoesBeforeNewReaders) {
  Drel_RWLock rwlock;
  ASSERT_EQ(Drel_RWLockCreate(&rwlock), 1);
  // Create stamps the lock with a fixed magic value.
  EXPECT_EQ(rwlock.magic, 0x53454D41u);
  Drel_RWLockReadLock(&rwlock);
  Drel_RWLockReadLock(&rwlock);

  std::mutex orderLock;
  std::string order;
  const auto note = [&](char c) {
    std::lock_guard guard(orderLock);
    order += c;
  };
  std::thread writer([&] {
    Drel_RWLockWriteLock(&rwlock);
    note('W');
    Drel_RWLockWriteUnlock(&rwlock);
  });
  // The writer is known to be waiting once one thread waits on last_reader_left.
  WaitUntil([&] { return Waiters(rwlock.last_reader_left) == 1; });
  std::thread reader([&] {
    Drel_RWLockReadLock(&rwlock);
    note('R');
    Drel_RWLockReadUnlock(&rwlock);
  });
  // A reader that got in at once would be noted before the writer.
  WaitUntil([&] {
    std::lock_guard guard(orderLock);
    // Stops when the reader queues on writer_released, or when it has already noted something,
    // which makes the test fail with the wrong order instead of hanging.
    return Waiters(rwlock.writer_released) == 1 || !order.empty();
  });
  Drel_RWLockReadUnlock(&rwlock);
  Drel_RWLockReadUnlock(&rwlock);
  writer.join();
  reader.join();
  EXPECT_EQ(order, "WR");
  Drel_RWLockDestroy(&rwlock);
}

TEST(RWLockThreads, WritersExcludeEachOtherAndReaders) {
  Drel_RWLock rwlock;
  ASSERT_EQ(Drel_RWLockCreate(&rwlock), 1);
  int value = 0;
  std::atomic<int> oddSeen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Drel_RWLockWriteLock(&rwlock);
        ++value;  // odd only inside the writer
        ++value;
        Drel_RWLockWriteUnlock(&rwlock);
      }
    });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Drel_RWLockReadLock(&rwlock);
        if (value % 2 != 0) oddSeen++;
        Drel_RWLockReadUnlock(&rwlock);
      }
    });
  for (auto& t : threads) t.join();
  // 3 writers times 2000 rounds times 2 increments make 12000.
  EXPECT_EQ(value, 12000);
  EXPECT_EQ(oddSeen.load(), 0);
  Drel_RWLockDestroy(&rwlock);
}
