// Time and waits of the feedback library, on the platform clock: deadlines are wall-clock
// seconds and microseconds; every wait also ends when shut-down raises the stop signal, and a
// clock that tests move by hand wakes the waits to look at the time again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace feedback {

struct WallTime {
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;
};
using Deadline = std::optional<WallTime>;

WallTime Now();
// Whole seconds to the seconds, the remaining milliseconds as microseconds, carried at a
// million.
WallTime AddMillis(WallTime time, std::uint64_t milliseconds);
// Milliseconds left before `deadline`, 0 or less once it has passed.
std::int64_t MillisUntil(WallTime deadline);
inline bool Passed(const Deadline& deadline) { return deadline && MillisUntil(*deadline) <= 0; }

class Waiter;

// Raised once, at the start of shut-down; wakes every waiter of the state.
class StopSignal {
 public:
  void Raise();
  bool Raised() const { return raised_; }

 private:
  friend class Waiter;
  int Register(int descriptor);
  void Unregister(int token);

  std::atomic<bool> raised_{false};
  std::mutex lock_;
  std::map<int, int> waiters_;  // token -> descriptor to wake
  int nextToken_ = 0;
};

// The waits of one activity (a transmission, the auto-transmit thread).
class Waiter {
 public:
  enum class Outcome { kReady, kTimedOut, kStopped };

  explicit Waiter(StopSignal& stop);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Until the socket is ready for `events` (poll's), the deadline passes or shut-down begins.
  // A deadline that has passed already gives kTimedOut without looking at the socket.
  Outcome WaitForSocket(int socket, short events, const Deadline& deadline);
  // Until the platform's monotonic clock reaches `endNanos`; false when shut-down began first.
  bool SleepUntil(std::uint64_t endNanos);

  bool Stopped() const { return stop_.Raised(); }

 private:
  // Polls the socket (or none) and the wake-up descriptor for at most `platformNanos` of
  // platform time (nothing: without limit); true when the socket is ready.
  bool Poll(int socket, short events, std::optional<std::uint64_t> platformNanos);

  struct Wake;
  StopSignal& stop_;
  std::shared_ptr<Wake> wake_;
  int clockToken_ = 0;
  int stopToken_ = 0;
};

}  // namespace feedback
