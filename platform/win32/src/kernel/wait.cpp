#include <win32/threads/clock.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include "kernel/futex.h"
#include "kernel/sync_objects.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>

namespace plat {

struct WaitBlock {
  std::condition_variable wake;
  bool woken = false;
  // While the thread sleeps on words (a wait on objects that other processes share), a
  // wake also moves this word.
  bool onWords = false;
  std::atomic<std::uint32_t> word{0};
};

namespace {

struct WaitState {
  std::mutex lock;
  std::set<WaitBlock*> timed;  // blocks whose wait has a deadline
  bool listening = false;
};

WaitState& Waits() {
  static NoDestructor<WaitState> state;
  return state.get();
}

void Wake(WaitBlock* block) {
  block->woken = true;
  block->wake.notify_one();
  if (block->onWords) {
    block->word.store(1, std::memory_order_release);
    detail::WakeWord(block->word, false);
  }
}

// Timed waiters look at the time again whenever a hand-moved clock moves (or the clock
// is replaced).
void ListenToClockLocked(WaitState& s) {
  if (s.listening) return;
  s.listening = true;
  AddTimeListener([] {
    auto& st = Waits();
    std::lock_guard guard(st.lock);
    for (auto* block : st.timed) Wake(block);
  });
}

WaitBlock& CurrentBlock() {
  thread_local WaitBlock block;
  return block;
}

std::optional<std::uint64_t> Earlier(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

void WaitTarget::WakeWaitersLocked() {
  for (auto* block : waiters_) Wake(block);
}

std::unique_lock<std::mutex> LockSync() {
  // The thread's records are made before the lock is taken: the first use of a
  // thread-local that has a destructor registers it under the loader's lock, which a
  // library's loading holds while its initialisers run, and an initialiser may make a
  // platform object, which takes this lock. Made under it, the two would wait for each
  // other for good.
  static_cast<void>(detail::CurrentThread());
  static_cast<void>(CurrentBlock());
  return std::unique_lock(Waits().lock);
}

std::uint64_t NowNanos() { return GetClock().MonotonicNanos(); }

std::optional<std::uint64_t> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return NowNanos() + std::uint64_t{milliseconds} * 1000000;
}

std::uint64_t PeerPatienceNanos(DWORD milliseconds) {
  constexpr std::int64_t kSecond = 1000000000;
  const std::uint64_t platform = std::uint64_t{milliseconds} * 1000000;
  // The real time a platform second takes: less than a second on a sped-up clock.
  const auto real = GetClock().RealDuration(kSecond);
  if (!real || real->count() <= 0 || real->count() >= kSecond) return platform;
  return static_cast<std::uint64_t>(static_cast<double>(platform) * kSecond / static_cast<double>(real->count()));
}

std::optional<std::uint64_t> PeerDeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return NowNanos() + PeerPatienceNanos(milliseconds);
}

namespace {

// How long a wait that must look again soon sleeps at most; also the slice of a system
// that cannot sleep on several words at once.
constexpr std::chrono::milliseconds kRecheckSlice{50};
constexpr std::chrono::milliseconds kPollSlice{10};

// The real time until `deadline` (platform time): nothing when there is no deadline or
// the clock moves only by hand (then the clock's listener wakes the waiter).
std::optional<std::chrono::nanoseconds> RealTimeUntil(std::optional<std::uint64_t> deadline) {
  if (!deadline) return std::nullopt;
  auto& clock = GetClock();
  const auto now = clock.MonotonicNanos();
  if (now >= *deadline) return std::chrono::nanoseconds(0);
  return clock.RealDuration(*deadline - now);
}

std::optional<std::chrono::nanoseconds> AtMost(std::optional<std::chrono::nanoseconds> time,
                                               std::chrono::nanoseconds limit) {
  return time ? std::min(*time, limit) : limit;
}

// Sleeps on the block's own word and the shared words, without the sync lock.
void SleepOnWordsLocked(std::unique_lock<std::mutex>& lock, WaitBlock& block, std::span<const SharedWord> shared,
                        std::optional<std::chrono::nanoseconds> timeout) {
  std::vector<detail::FutexWord> words{{&block.word, 0, false}};
  for (const auto& w : shared) words.push_back({w.word, w.seen, true});
  block.word.store(0, std::memory_order_relaxed);
  block.onWords = true;
  lock.unlock();
  const bool slept = detail::SleepOnWords(words, timeout);
  lock.lock();
  block.onWords = false;
  // Without a sleep on several words, changes made by other processes are seen a slice later.
  if (!slept) block.wake.wait_for(lock, *AtMost(timeout, kPollSlice), [&] { return block.woken; });
}

}  // namespace

void BlockLocked(std::unique_lock<std::mutex>& lock, std::span<WaitTarget* const> targets,
                 std::optional<std::uint64_t> deadline, std::span<const SharedWord> shared, bool recheckSoon) {
  auto& s = Waits();
  WaitBlock& block = CurrentBlock();
  block.woken = false;
  for (auto* target : targets) target->waiters_.push_back(&block);
  if (!shared.empty() || recheckSoon) {
    if (deadline) {
      ListenToClockLocked(s);
      s.timed.insert(&block);
    }
    auto timeout = RealTimeUntil(deadline);
    if (recheckSoon) timeout = AtMost(timeout, kRecheckSlice);
    if (!timeout || timeout->count() > 0) SleepOnWordsLocked(lock, block, shared, timeout);
    s.timed.erase(&block);
  } else if (!deadline) {
    block.wake.wait(lock, [&] { return block.woken; });
  } else {
    ListenToClockLocked(s);
    s.timed.insert(&block);
    auto& clock = GetClock();
    const auto now = clock.MonotonicNanos();
    if (now < *deadline) {
      if (const auto real = clock.RealDuration(*deadline - now))
        block.wake.wait_for(lock, *real, [&] { return block.woken; });
      else
        block.wake.wait(lock, [&] { return block.woken; });
    }
    s.timed.erase(&block);
  }
  for (auto* target : targets) std::erase(target->waiters_, &block);
}

namespace {

constexpr DWORD kNotYet = 0xFFFFFFFE;

DWORD TryAny(std::span<const std::shared_ptr<Waitable>> objects, DWORD self) {
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->IsSignalledLocked(self)) continue;
    const bool abandoned = objects[i]->AcquireLocked(self);
    return static_cast<DWORD>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
  }
  return kNotYet;
}

bool AllSignalled(std::span<const std::shared_ptr<Waitable>> objects, DWORD self) {
  return std::all_of(objects.begin(), objects.end(), [&](const auto& o) { return o->IsSignalledLocked(self); });
}

// Takes every object; the result names the lowest abandoned one, if any.
DWORD AcquireAll(std::span<const std::shared_ptr<Waitable>> objects, DWORD self) {
  DWORD result = WAIT_OBJECT_0;
  for (std::size_t i = objects.size(); i-- > 0;)
    if (objects[i]->AcquireLocked(self)) result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
  return result;
}

// The objects of a wait that other processes share, each once, in lock order.
std::vector<Waitable*> SharedObjectsOf(std::span<const std::shared_ptr<Waitable>> objects) {
  std::vector<Waitable*> shared;
  for (const auto& object : objects)
    if (object->SharedOrder() != 0) shared.push_back(object.get());
  std::sort(shared.begin(), shared.end(), [](Waitable* a, Waitable* b) { return a->SharedOrder() < b->SharedOrder(); });
  shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
  return shared;
}

}  // namespace

SharedStateLocks::SharedStateLocks(std::span<Waitable* const> objects) : objects_(objects) {
  while (held_ < objects_.size() && objects_[held_]->LockShared()) ++held_;
}

SharedStateLocks::~SharedStateLocks() {
  while (held_ > 0) objects_[--held_]->UnlockShared();
}

DWORD WaitForObjectsLocked(std::unique_lock<std::mutex>& lock, std::span<const std::shared_ptr<Waitable>> objects,
                           bool all, DWORD milliseconds, const ExtraWaitCondition* extra) {
  const DWORD self = detail::CurrentThread().id;
  const auto deadline = DeadlineAfter(milliseconds);
  const auto extraIndex = static_cast<DWORD>(objects.size());
  std::vector<WaitTarget*> targets;
  for (const auto& object : objects) targets.push_back(object.get());
  if (extra != nullptr && extra->target != nullptr) targets.push_back(extra->target);
  const std::vector<Waitable*> shared = SharedObjectsOf(objects);
  std::vector<SharedWord> words;

  for (;;) {
    DWORD result = kNotYet;
    bool recheckSoon = false;
    words.clear();
    {
      const SharedStateLocks held(shared);
      if (!held.Held()) {
        SetLastError(ERROR_FILE_CORRUPT);
        return WAIT_FAILED;
      }
      for (auto* object : shared) recheckSoon = object->WatchLocked(words) || recheckSoon;
      const bool extraReady = extra != nullptr && extra->ready();
      if (all) {
        // With an extra condition, wait-all needs the objects and the extra condition.
        if ((extra == nullptr || extraReady) && AllSignalled(objects, self)) result = AcquireAll(objects, self);
      } else {
        result = TryAny(objects, self);
        if (result == kNotYet && extraReady) result = WAIT_OBJECT_0 + extraIndex;
      }
    }
    if (result != kNotYet) return result;
    if (milliseconds == 0 || (deadline && NowNanos() >= *deadline)) return WAIT_TIMEOUT;

    auto wakeAt = deadline;
    for (const auto& object : objects) wakeAt = Earlier(wakeAt, object->DueTimeLocked());
    if (extra != nullptr && extra->due) wakeAt = Earlier(wakeAt, extra->due());
    BlockLocked(lock, targets, wakeAt, words, recheckSoon);
  }
}

}  // namespace plat
