// Objects a thread can wait for, and the waiting itself.
//
// One process-wide lock (the sync lock) guards the state of every waitable object.
// A waiting thread registers its own wait block with each object it waits for; an
// object whose state changes wakes the blocks registered with it, and each woken thread
// looks at its whole wait again. Timed waits run on the platform clock: with the real
// (possibly scaled) clock a waiter blocks for the real time that corresponds to the
// platform time left; with a clock moved by hand it blocks until the clock moves.
#pragma once

#include <win32/kernel/handle.h>
#include <win32/base/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace plat {

struct WaitBlock;

// Holds the threads that wait for something.
class WaitTarget {
 public:
  WaitTarget() = default;
  WaitTarget(const WaitTarget&) = delete;
  WaitTarget& operator=(const WaitTarget&) = delete;

  // Wakes every thread waiting on this target so that it looks at its wait again.
  // The caller holds the sync lock.
  void WakeWaitersLocked();

 private:
  friend void BlockLocked(std::unique_lock<std::mutex>&, std::span<WaitTarget* const>, std::optional<std::uint64_t>);
  std::vector<WaitBlock*> waiters_;
};

// A kernel object with a signalled state. Every member ending in Locked is called with
// the sync lock held.
class Waitable : public KernelObject, public WaitTarget {
 public:
  // Whether a wait by `threadId` would be satisfied now.
  virtual bool IsSignalledLocked(DWORD threadId) = 0;
  // Takes what satisfied the wait (an auto-reset signal, mutex ownership). Returns true
  // when the object was an abandoned mutex.
  virtual bool AcquireLocked(DWORD threadId) {
    static_cast<void>(threadId);
    return false;
  }
  // The platform time (monotonic nanoseconds) at which the object may become signalled
  // on its own (a timer's due time), or nothing.
  virtual std::optional<std::uint64_t> DueTimeLocked() { return std::nullopt; }
};

// Takes the sync lock.
std::unique_lock<std::mutex> LockSync();

// Blocks the calling thread until one of `targets` wakes it, the platform clock reaches
// `deadline` (monotonic nanoseconds) or a clock moved by hand moves. May also return
// early; callers look at their condition again.
void BlockLocked(std::unique_lock<std::mutex>& lock, std::span<WaitTarget* const> targets,
                 std::optional<std::uint64_t> deadline);

// Something besides the objects that may end a wait (the thread's message queue).
struct ExtraWaitCondition {
  WaitTarget* target = nullptr;
  std::function<bool()> ready;                        // called with the sync lock held
  std::function<std::optional<std::uint64_t>()> due;  // likewise; may be empty
};

// The common wait: for any one (`all` false, the lowest signalled index wins) or all of
// `objects` (taken together, atomically), for `milliseconds` (INFINITE: no limit, 0: just
// test). Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or
// WAIT_OBJECT_0 + objects.size() when `extra` became ready.
DWORD WaitForObjectsLocked(std::unique_lock<std::mutex>& lock, std::span<const std::shared_ptr<Waitable>> objects,
                           bool all, DWORD milliseconds, const ExtraWaitCondition* extra = nullptr);

// The platform clock's monotonic time in nanoseconds, and the deadline that lies
// `milliseconds` after now (nothing for INFINITE).
std::uint64_t NowNanos();
std::optional<std::uint64_t> DeadlineAfter(DWORD milliseconds);

}  // namespace plat
