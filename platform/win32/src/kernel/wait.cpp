#include <win32/threads/clock.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <algorithm>
#include <condition_variable>
#include <set>

namespace plat {

struct WaitBlock {
  std::condition_variable wake;
  bool woken = false;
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

std::unique_lock<std::mutex> LockSync() { return std::unique_lock(Waits().lock); }

std::uint64_t NowNanos() { return GetClock().MonotonicNanos(); }

std::optional<std::uint64_t> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return NowNanos() + std::uint64_t{milliseconds} * 1000000;
}

void BlockLocked(std::unique_lock<std::mutex>& lock, std::span<WaitTarget* const> targets,
                 std::optional<std::uint64_t> deadline) {
  auto& s = Waits();
  WaitBlock& block = CurrentBlock();
  block.woken = false;
  for (auto* target : targets) target->waiters_.push_back(&block);
  if (!deadline) {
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

}  // namespace

DWORD WaitForObjectsLocked(std::unique_lock<std::mutex>& lock, std::span<const std::shared_ptr<Waitable>> objects,
                           bool all, DWORD milliseconds, const ExtraWaitCondition* extra) {
  const DWORD self = detail::CurrentThread().id;
  const auto deadline = DeadlineAfter(milliseconds);
  const auto extraIndex = static_cast<DWORD>(objects.size());
  std::vector<WaitTarget*> targets;
  for (const auto& object : objects) targets.push_back(object.get());
  if (extra != nullptr && extra->target != nullptr) targets.push_back(extra->target);

  for (;;) {
    const bool extraReady = extra != nullptr && extra->ready();
    if (all) {
      // With an extra condition, wait-all needs the objects and the extra condition.
      if ((extra == nullptr || extraReady) && AllSignalled(objects, self)) return AcquireAll(objects, self);
    } else {
      if (const DWORD hit = TryAny(objects, self); hit != kNotYet) return hit;
      if (extraReady) return WAIT_OBJECT_0 + extraIndex;
    }
    if (milliseconds == 0 || (deadline && NowNanos() >= *deadline)) return WAIT_TIMEOUT;

    auto wakeAt = deadline;
    for (const auto& object : objects) wakeAt = Earlier(wakeAt, object->DueTimeLocked());
    if (extra != nullptr && extra->due) wakeAt = Earlier(wakeAt, extra->due());
    BlockLocked(lock, targets, wakeAt);
  }
}

}  // namespace plat
