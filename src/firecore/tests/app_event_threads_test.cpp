// The application events under threads: asks raised by the stand-in's threads at once,
// completed by engine threads (some while they hold their queue lock, as the engine's
// alerter does), processes ending meanwhile, and the stop; completions racing Uninit; and
// the reputation rules' refresh after a burst of answers, on the fake clock.
#include "app_event_fixture.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace firecore_test {
namespace {

using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Ends the process when `done` does not hold in time: a hung test cannot be unwound.
void Watchdog(const std::function<bool()>& done, const char* what) {
  if (ptxtest::Eventually(done)) return;
  std::fprintf(stderr, "hung: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The engine's queue of application events and its workers. QueueAppEvent queues under
// the queue lock; each worker takes an event, decides what the event still lacks and
// completes it; every third completion is made with the queue lock held, as the engine's
// alerter completes the siblings of a decided alert.
class EngineWorkers {
 public:
  using Decide = std::function<void(CHvxAppEvent&)>;

  EngineWorkers(CFireCore& bridge, Decide decide) : bridge_(bridge), decide_(std::move(decide)) {}
  ~EngineWorkers() { Stop(); }

  void Queue(CHvxAppEvent* appEvent) {
    std::lock_guard guard(lock_);
    queue_.push_back(CHvxAppEventPtr::Share(appEvent));
    wake_.notify_one();
  }
  void Start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
  }
  bool Idle() {
    std::lock_guard guard(lock_);
    return queue_.empty() && busy_ == 0;
  }
  void Stop() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock held(lock_);
      wake_.wait(held, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      CHvxAppEventPtr event = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      const bool underLock = ++taken_ % 3 == 0;
      if (!underLock) held.unlock();
      decide_(*event);
      bridge_.ReplyAppEvent(event.get());
      if (!underLock) held.lock();
      --busy_;
    }
  }

  CFireCore& bridge_;
  Decide decide_;
  std::recursive_mutex lock_;  // recursive, as the engine's critical sections are
  std::condition_variable_any wake_;
  std::deque<CHvxAppEventPtr> queue_;
  unsigned busy_ = 0;
  unsigned taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// What the engine decides: blocks every fourth process, gives every fourth OUTBOUND-ONLY
// (an inbound ask of it is then blocked), allows the others; the remote side is allowed.
void DecideByPid(CHvxAppEvent& event) {
  if (event.needsPermission) {
    const DWORD permission = event.pid % 4 == 0   ? PERMISSION_BLOCK_OR_ASK
                             : event.pid % 4 == 1 ? PERMISSION_OUTBOUND_ONLY
                                                  : PERMISSION_FULL;
    event.permission = permission;
    event.action = PermissionToFireAction(permission, event.inbound, FALSE);
  }
  if (event.needsSqVerdict) event.sqVerdict = FW_ACTION_ALLOW;
}

using AppEventThreads = AppEventTest;

TEST_F(AppEventThreads, EightCoreThreadsAndFourEngineThreadsAnswerEveryAskOnce) {
  const LONG liveBefore = CPtxRefCount::LiveObjects();
  EngineWorkers engine(bridge_, DecideByPid);
  bridge_.onQueue = [&](CHvxAppEvent* event) { engine.Queue(event); };
  // Every other remote address needs the engine's rating.
  bridge_.remoteVerdict = [](const FireAddress& remote, USHORT) {
    return remote.address[3] % 2 == 0 ? FW_ACTION_INVALID : FW_ACTION_ALLOW;
  };
  std::vector<hvxfwctl::EventSpec> events;
  std::size_t asks = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    hvxfwctl::EventSpec ask = Ask(100 + i % 40, i % 5 == 0);
    (ask.direction == FW_DIRECTION_INBOUND ? ask.source : ask.destination).address[3] = static_cast<BYTE>(i % 16);
    events.push_back(ask);
    ++asks;
    if (i % 50 == 49) events.push_back(CoreEvent(GUID_FIRECORE_EVENT_PROCESS_TERMINATED, 100 + (i / 50) % 40));
  }
  engine.Start(4);
  control().RaiseEvents(events, 8);
  ASSERT_TRUE(control().WaitForCallbacks(std::chrono::milliseconds(3 * ptxtest::kPatience).count()));
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.Idle(); }));
  engine.Stop();
  bridge_.ClearAppEvents();

  EXPECT_THAT(control().Violations(), IsEmpty());
  EXPECT_THAT(control().OpenEvents(), IsEmpty());
  EXPECT_EQ(control().Replies().size(), asks);
  EXPECT_EQ(bridge_.PendingAppEvents(), 0u);
  EXPECT_EQ(CPtxRefCount::LiveObjects(), liveBefore) << "every application event was let go";
}

// An engine thread that holds its queue lock completes an event while the bridge, in
// another completion, hands an event to the engine (an inbound ask left undecided by its
// process's OUTBOUND-ONLY verdict), which takes that lock.
TEST_F(AppEventThreads, CompletingUnderTheEnginesQueueLockWhileTheBridgeQueuesNeverHangs) {
  bridge_.remoteVerdict = [](const FireAddress&, USHORT) { return FW_ACTION_ALLOW; };
  std::recursive_mutex queueLock;
  std::mutex listLock;
  std::vector<CHvxAppEventPtr> queued;
  std::atomic<bool> queueing{false};
  bridge_.onQueue = [&](CHvxAppEvent* event) {
    queueing = true;
    std::lock_guard guard(queueLock);
    std::lock_guard list(listLock);
    queued.push_back(CHvxAppEventPtr::Share(event));
  };
  Raise({Ask(70), Ask(70, true), Ask(71)});
  ASSERT_EQ(queued.size(), 2u) << "the inbound ask waits for its process's verdict";
  const CHvxAppEventPtr outbound = queued[0];
  const CHvxAppEventPtr other = queued[1];
  queueing = false;

  std::atomic<bool> holding{false};
  std::atomic<int> finished{0};
  std::thread alerter([&] {
    std::lock_guard guard(queueLock);
    holding = true;
    ptxtest::Eventually([&] { return queueing.load(); });
    Decide(other.get(), PERMISSION_FULL, FW_ACTION_ALLOW);
    ++finished;
  });
  std::thread worker([&] {
    ptxtest::Eventually([&] { return holding.load(); });
    Decide(outbound.get(), PERMISSION_OUTBOUND_ONLY, FW_ACTION_ALLOW);
    ++finished;
  });
  Watchdog([&] { return finished == 2; }, "a completion under the engine's queue lock");
  alerter.join();
  worker.join();

  ASSERT_EQ(queued.size(), 3u);
  Decide(queued[2].get(), PERMISSION_BLOCK_OR_ASK, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_THAT(control().OpenEvents(), IsEmpty());
  EXPECT_THAT(control().Violations(), IsEmpty());
}

TEST_F(AppEventThreads, CompletionsRacingUninitAreSkippedOnceTheCoreIsReleased) {
  // Only the rating is left to the engine, so that a completion calls nothing of the core
  // but its reply.
  bridge_.rulePermission = [](DWORD& permission, BOOL&) {
    permission = PERMISSION_FULL;
    return TRUE;
  };
  std::vector<hvxfwctl::EventSpec> asks;
  for (ULONGLONG pid = 200; pid < 400; ++pid) asks.push_back(Ask(pid));
  Raise(asks);
  const auto queued = bridge_.queuedEvents();
  ASSERT_EQ(queued.size(), asks.size());

  std::atomic<bool> go{false};
  std::vector<std::thread> engine;
  for (std::size_t t = 0; t < 4; ++t)
    engine.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (std::size_t i = t; i < queued.size(); i += 4) Decide(queued[i].get(), PERMISSION_FULL, 0, FW_ACTION_ALLOW);
    });
  go = true;
  bridge_.Uninit();
  for (std::thread& thread : engine) thread.join();

  EXPECT_THAT(control().Violations(), IsEmpty()) << "no reply after the core was unloaded";
  EXPECT_EQ(control().Replies().size() + control().OpenEvents().size(), asks.size());
  for (const hvxfwctl::Reply& reply : control().Replies()) EXPECT_EQ(reply.action, FW_ACTION_ALLOW);
}

using SqRuleTimer = AppEventTest;

TEST_F(SqRuleTimer, TenAnswersInABurstRefreshTheReputationRulesOnceFiveSecondsAfterTheLast) {
  bridge_.rulePermission = [](DWORD& permission, BOOL&) {
    permission = PERMISSION_FULL;
    return TRUE;
  };
  std::vector<hvxfwctl::EventSpec> asks;
  for (ULONGLONG pid = 300; pid < 311; ++pid) asks.push_back(Ask(pid));
  Raise(asks);
  const auto queued = bridge_.queuedEvents();
  ASSERT_EQ(queued.size(), 11u);

  ULONGLONG lastAnswer = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    Decide(queued[i].get(), PERMISSION_FULL, 0, FW_ACTION_ALLOW);
    lastAnswer = GetTickCount64();
    clock().Advance(1s);
  }
  clock().Advance(4s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return bridge_.sqCacheReads.load() > 0; }));
  EXPECT_EQ(bridge_.lastSqCacheReadTick.load() - lastAnswer, 5000u);

  bridge_.Uninit();  // waits for a refresh that runs
  EXPECT_EQ(bridge_.sqCacheReads.load(), 1) << "one refresh for the whole burst";
  Decide(queued[10].get(), PERMISSION_FULL, 0, FW_ACTION_ALLOW);
  clock().Advance(60s);
  // A timer due now runs once the timer thread has seen the clock moved.
  std::atomic<bool> looked{false};
  HANDLE probe = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(
      &probe, nullptr, [](PVOID flag, BOOLEAN) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &looked, 0, 0,
      WT_EXECUTEONLYONCE));
  EXPECT_TRUE(ptxtest::Eventually([&] { return looked.load(); }));
  DeleteTimerQueueTimer(nullptr, probe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(bridge_.sqCacheReads.load(), 1) << "no refresh is armed while shutting down";
}

}  // namespace
}  // namespace firecore_test
