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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace plat {

struct WaitBlock;

// A word in memory that other processes share, which moves whenever the state of an
// object that lives there changes (see Waitable::WatchLocked), and its value when the
// state was looked at.
struct SharedWord {
  const std::atomic<std::uint32_t>* word = nullptr;
  std::uint32_t seen = 0;
};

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
  friend void BlockLocked(std::unique_lock<std::mutex>&, std::span<WaitTarget* const>, std::optional<std::uint64_t>,
                          std::span<const SharedWord>, bool);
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

  // Objects whose state the machine's processes share ("Global\" names). A wait holds
  // the state locks of all of its shared objects while it looks at and takes them, so
  // that no other process changes one meanwhile; it takes them in the order of
  // SharedOrder (non-zero for shared objects, the same in every process). The object's
  // own members also take the lock when they run alone (it is recursive).
  // LockShared is false when the lock cannot be had (left unusable: the object's file is
  // damaged); the call fails then (ERROR_FILE_CORRUPT).
  virtual std::uint64_t SharedOrder() const { return 0; }
  virtual bool LockShared() { return true; }
  virtual void UnlockShared() {}
  // Adds the word that moves when another process changes the object (with the state
  // lock held, so that the value goes with the state seen). True when the waiter must
  // look again soon even though no word moves: a mutex owned by another process, whose
  // ending moves nothing.
  virtual bool WatchLocked(std::vector<SharedWord>& words) {
    static_cast<void>(words);
    return false;
  }
};

// Takes the sync lock.
std::unique_lock<std::mutex> LockSync();

// Blocks the calling thread until one of `targets` wakes it, the platform clock reaches
// `deadline` (monotonic nanoseconds), a clock moved by hand moves, or one of `shared`
// moves from the value seen. `recheckSoon`: returns after a short real time anyway (see
// Waitable::WatchLocked). May also return early; callers look at their condition again.
void BlockLocked(std::unique_lock<std::mutex>& lock, std::span<WaitTarget* const> targets,
                 std::optional<std::uint64_t> deadline, std::span<const SharedWord> shared = {},
                 bool recheckSoon = false);

// Holds the state locks of shared objects (see Waitable::LockShared), taken in the
// order given; Held is false when one of them cannot be had (those taken are let go).
class SharedStateLocks {
 public:
  explicit SharedStateLocks(std::span<Waitable* const> objects);
  ~SharedStateLocks();
  SharedStateLocks(const SharedStateLocks&) = delete;
  SharedStateLocks& operator=(const SharedStateLocks&) = delete;

  bool Held() const { return held_ == objects_.size(); }

 private:
  std::span<Waitable* const> objects_;
  std::size_t held_ = 0;
};

// Something besides the objects that may end a wait (the thread's message queue).
struct ExtraWaitCondition {
  WaitTarget* target = nullptr;
  std::function<bool()> ready;                        // called with the sync lock held
  std::function<std::optional<std::uint64_t>()> due;  // likewise; may be empty
};

// The common wait: for any one (`all` false, the lowest signalled index wins) or all of
// `objects` (taken together, atomically), for `milliseconds` (INFINITE: no limit, 0: just
// test). Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or
// WAIT_OBJECT_0 + objects.size() when `extra` became ready; WAIT_FAILED (last error
// ERROR_FILE_CORRUPT) when the state of a shared object cannot be locked.
DWORD WaitForObjectsLocked(std::unique_lock<std::mutex>& lock, std::span<const std::shared_ptr<Waitable>> objects,
                           bool all, DWORD milliseconds, const ExtraWaitCondition* extra = nullptr);

// The platform clock's monotonic time in nanoseconds, and the deadline that lies
// `milliseconds` after now (nothing for INFINITE).
std::uint64_t NowNanos();
std::optional<std::uint64_t> DeadlineAfter(DWORD milliseconds);

// The same for a patience with another process (its first word, its reading what was sent
// to it, its answer): platform nanoseconds for `milliseconds` of real time, and the deadline
// that lies so far after now. A clock that a test speeds up (PTX_TIME_SCALE) runs this
// process's own waits fast but not the peer, so such a patience keeps its real length; a
// clock moved by hand, or a slower one, measures it as it is.
std::uint64_t PeerPatienceNanos(DWORD milliseconds);
std::optional<std::uint64_t> PeerDeadlineAfter(DWORD milliseconds);

}  // namespace plat
