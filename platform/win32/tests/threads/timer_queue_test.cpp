/*
 * Tests timer-queue timers and the thread pool: one-shot and periodic firing on the fake clock,
 * changing and deleting timers and queues, and DeleteTimerQueueTimer's three completion modes
 * while a callback runs. They also cover a callback deleting its own timer and QueueUserWorkItem.
 * Timers report through a TimerProbe. OnTimer records its thread, sets entered, then blocks on
 * release before counting the call and setting fired. A test that resets release can therefore
 * hold a callback in mid-run and delete its timer at that moment.
 */
#include <win32/kernel/handle.h>
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using ptxtest::UniqueHandle;
using namespace std::chrono_literals;

// What a timer callback sees and does.
struct TimerProbe {
  // Auto-reset, so each Signalled wait consumes exactly one call.
  UniqueHandle fired{CreateEventW(nullptr, FALSE, FALSE, nullptr)};   // set at each call
  UniqueHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set once a call runs
  // Created set, so callbacks run straight through unless a test resets it.
  UniqueHandle release{CreateEventW(nullptr, TRUE, TRUE, nullptr)};   // calls return once set
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  std::atomic<DWORD> thread{0};
};

void CALLBACK OnTimer(PVOID raw, BOOLEAN fired) {
  auto* probe = static_cast<TimerProbe*>(raw);
  EXPECT_TRUE(fired);
  probe->thread = GetCurrentThreadId();
  // Cleared on entry, so a deleter can tell whether this call had returned by the time its delete
  // did.
  probe->finished = false;
  SetEvent(probe->entered.get());
  WaitForSingleObject(probe->release.get(), INFINITE);
  ++probe->calls;
  probe->finished = true;
  SetEvent(probe->fired.get());
}

// A null queue means the default timer queue. If creation fails, the EXPECT records it and the
// null handle is returned.
HANDLE StartTimer(TimerProbe& probe, DWORD due, DWORD period, ULONG flags = WT_EXECUTEDEFAULT, HANDLE queue = nullptr) {
  HANDLE timer = nullptr;
  EXPECT_TRUE(CreateTimerQueueTimer(&timer, queue, OnTimer, &probe, due, period, flags));
  return timer;
}

class TimerQueueTest : public ptxtest::MachineTest {};

TEST_F(TimerQueueTest, OneShotTimerFiresOnceAtItsDueTime) {
  TimerProbe probe;
  HANDLE timer = StartTimer(probe, 30 * 60 * 1000, 0);
  // 30 × 60 × 1000 ms is 30 minutes, and one millisecond short of that must not fire.
  clock().Advance(30min - 1ms);
  EXPECT_EQ(WaitForSingleObject(probe.fired.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock().Advance(1ms);
  EXPECT_TRUE(ptxtest::Signalled(probe.fired.get()));
  // A further day adds no call, so the one-shot timer does not repeat.
  clock().Advance(24h);
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
  EXPECT_EQ(probe.calls, 1);
}

TEST_F(TimerQueueTest, PeriodicTimerFiresEveryPeriodAndStopsWhenDeleted) {
  TimerProbe probe;
  // A due time of 1 s with a 500 ms period fires at 1, 1.5, 2 and 2.5 s, giving the 4 calls. The
  // hour after the delete adds none.
  HANDLE timer = StartTimer(probe, 1000, 500);
  clock().Advance(1s);
  ASSERT_TRUE(ptxtest::Signalled(probe.fired.get()));
  for (int i = 0; i < 3; ++i) {
    clock().Advance(500ms);
    ASSERT_TRUE(ptxtest::Signalled(probe.fired.get()));
  }
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
  clock().Advance(1h);
  EXPECT_EQ(probe.calls, 4);
}

TEST_F(TimerQueueTest, ChangingATimerMovesItsDueTime) {
  TimerProbe probe;
  HANDLE timer = StartTimer(probe, 1000, 0);
  // The clock has not moved since creation, so the new due time is 5 s from now: 4 s does not fire
  // and 5 s does.
  EXPECT_TRUE(ChangeTimerQueueTimer(nullptr, timer, 5000, 0));
  clock().Advance(4s);
  EXPECT_EQ(WaitForSingleObject(probe.fired.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock().Advance(1s);
  EXPECT_TRUE(ptxtest::Signalled(probe.fired.get()));
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
}

TEST_F(TimerQueueTest, TimerThreadCallbacksShareOneThreadOtherThanTheCaller) {
  TimerProbe first, second;
  // A due time of 0 fires at once.
  HANDLE a = StartTimer(first, 0, 0, WT_EXECUTEINTIMERTHREAD);
  HANDLE b = StartTimer(second, 0, 0, WT_EXECUTEINTIMERTHREAD);
  ASSERT_TRUE(ptxtest::Signalled(first.fired.get()));
  ASSERT_TRUE(ptxtest::Signalled(second.fired.get()));
  EXPECT_EQ(first.thread.load(), second.thread.load());
  EXPECT_NE(first.thread.load(), GetCurrentThreadId());
  DeleteTimerQueueTimer(nullptr, a, INVALID_HANDLE_VALUE);
  DeleteTimerQueueTimer(nullptr, b, INVALID_HANDLE_VALUE);
}

TEST_F(TimerQueueTest, DeletingAQueueDeletesItsTimers) {
  const HANDLE queue = CreateTimerQueue();
  ASSERT_NE(queue, nullptr);
  TimerProbe probe;
  StartTimer(probe, 1000, 1000, WT_EXECUTEDEFAULT, queue);
  // Deleting the queue with INVALID_HANDLE_VALUE takes its repeating timer along, so an hour of
  // clock time brings no call.
  EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
  clock().Advance(1h);
  EXPECT_EQ(probe.calls, 0);
  // A null queue names the default queue, which cannot be deleted.
  EXPECT_FALSE(DeleteTimerQueueEx(nullptr, nullptr)) << "the default queue stays";
  // A null place for the new handle is refused.
  EXPECT_FALSE(CreateTimerQueueTimer(nullptr, nullptr, OnTimer, &probe, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Deleting a timer while its callback runs, in each completion mode.
struct DeleteCase {
  const char* name;
  enum { Block, Null, Event } mode;
};

class TimerDelete : public testing::TestWithParam<DeleteCase> {};

TEST_P(TimerDelete, SettlesARunningCallbackAsTheCompletionArgumentSays) {
  TimerProbe probe;
  // With release reset, the callback stays blocked after setting entered.
  ResetEvent(probe.release.get());
  HANDLE timer = StartTimer(probe, 0, 0);
  ASSERT_TRUE(ptxtest::Signalled(probe.entered.get()));

  const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  switch (GetParam().mode) {
    case DeleteCase::Block: {
      bool finishedAtReturn = false;
      // The blocking delete runs on another thread, because this one must set release to let the
      // callback finish.
      std::thread deleter([&] {
        EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
        finishedAtReturn = probe.finished;
      });
      SetEvent(probe.release.get());
      deleter.join();
      EXPECT_TRUE(finishedAtReturn) << "the delete returned while the callback still ran";
      break;
    }
    case DeleteCase::Null:
      // Without a completion handle, the delete does not wait and reports ERROR_IO_PENDING.
      EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, nullptr));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
      SetEvent(probe.release.get());
      break;
    case DeleteCase::Event:
      EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, done.get()));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
      // done stays unset while the callback is held, and is set only after it finishes.
      EXPECT_EQ(WaitForSingleObject(done.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
      SetEvent(probe.release.get());
      EXPECT_TRUE(ptxtest::Signalled(done.get()));
      EXPECT_TRUE(probe.finished);
      break;
  }
  // In every mode, the held callback completes once released.
  EXPECT_TRUE(ptxtest::Signalled(probe.fired.get()));
  EXPECT_EQ(plat::LookupHandle(timer), nullptr) << "the timer's handle is gone";
}

INSTANTIATE_TEST_SUITE_P(TimerQueue, TimerDelete,
                         testing::Values(DeleteCase{"Blocking", DeleteCase::Block},
                                         DeleteCase{"Null", DeleteCase::Null}, DeleteCase{"Event", DeleteCase::Event}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimerDeleteIdle, AnIdleTimerIsDeletedAtOnceInEveryMode) {
  TimerProbe probe;
  const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (HANDLE completion : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), done.get()}) {
    // INFINITE − 1 ms never comes due during the test, so each timer is idle when deleted.
    HANDLE timer = StartTimer(probe, INFINITE - 1, 0);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, completion));
  }
  // The event completion is still signalled for an idle timer.
  EXPECT_EQ(WaitForSingleObject(done.get(), 0), WAIT_OBJECT_0);
  EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, done.get(), nullptr)) << "not a timer";
}

TEST(TimerDeleteSelf, ACallbackDeletingItsOwnTimerDoesNotWaitForItself) {
  struct Self {
    HANDLE timer = nullptr;
    UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    BOOL result = FALSE;
  } self;
  ASSERT_TRUE(CreateTimerQueueTimer(
      &self.timer, nullptr,
      [](PVOID raw, BOOLEAN) {
        auto* s = static_cast<Self*>(raw);
        // Waiting for ready ensures CreateTimerQueueTimer has stored self.timer before the
        // callback reads it.
        WaitForSingleObject(s->ready.get(), INFINITE);
        s->result = DeleteTimerQueueTimer(nullptr, s->timer, INVALID_HANDLE_VALUE);
        SetEvent(s->done.get());
      },
      &self, 0, 0, 0));
  SetEvent(self.ready.get());
  ASSERT_TRUE(ptxtest::Signalled(self.done.get()));
  EXPECT_TRUE(self.result);
}

TEST(ThreadPool, WorkItemsRunOnPoolThreads) {
  struct Work {
    UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<DWORD> thread{0};
  } work;
  ASSERT_TRUE(QueueUserWorkItem(
      [](LPVOID raw) -> DWORD {
        auto* w = static_cast<Work*>(raw);
        w->thread = GetCurrentThreadId();
        SetEvent(w->done.get());
        return 0;
      },
      &work, WT_EXECUTEDEFAULT));
  EXPECT_TRUE(ptxtest::Signalled(work.done.get()));
  EXPECT_NE(work.thread.load(), GetCurrentThreadId());
  // A null function is refused.
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, 0));
}

TEST(ThreadPool, ItemsThatWaitForEachOtherAllRun) {
  // Eight items, each waiting for the next one to start: the pool must grow.
  constexpr int kItems = 8;
  std::vector<UniqueHandle> started;
  for (int i = 0; i <= kItems; ++i) started.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The extra event is preset, so the last item has nothing to wait for. Item i sets started[i]
  // and then waits for started[i + 1].
  SetEvent(started[kItems].get());
  struct Item {
    HANDLE mine, next;
  };
  std::vector<Item> items;
  for (int i = 0; i < kItems; ++i) items.push_back({started[i].get(), started[i + 1].get()});
  for (auto& item : items)
    ASSERT_TRUE(QueueUserWorkItem(
        [](LPVOID raw) -> DWORD {
          const Item item = *static_cast<Item*>(raw);  // the test may end once `mine` is set
          SetEvent(item.mine);
          return WaitForSingleObject(item.next, INFINITE);
        },
        &item, 0));
  std::vector<HANDLE> all;
  for (auto& s : started) all.push_back(s.get());
  // All nine events set means every item started, which needs eight items blocked at once.
  EXPECT_TRUE(ptxtest::Eventually([&] {
    return WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), TRUE, 0) == WAIT_OBJECT_0;
  }));
}

}  // namespace
