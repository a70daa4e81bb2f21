/*
 * Turns the platform clock into wall-clock times and runs the blocking waits of one activity,
 * which end on socket readiness, a passed deadline or the stop signal. Each Waiter makes a
 * nonblocking eventfd, shares it through a shared_ptr with a platform time listener, and registers
 * it with the StopSignal. The StopSignal writes to every registered descriptor when raised. Either
 * write wakes a poll, after which the wait loops check the stop flag and the time again. When no
 * eventfd can be made, nothing is registered and polls run in short slices instead.
 */
#include "reputation/libfeedback/transmission/feedback_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <win32/threads/clock.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace feedback {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::uint64_t kNanosPerMilli = 1000000;
// Without a wake-up descriptor (none could be made) waits look at the time this often.
constexpr int kFallbackSliceMillis = 10;

// Adds one to the eventfd counter so a poll on it turns readable; the write result is dropped
// because a counter that is already non-zero wakes the poll anyway.
void Signal(int descriptor) {
  const std::uint64_t one = 1;
  static_cast<void>(::write(descriptor, &one, sizeof one));
}

}  // namespace

WallTime Now() {
  // Ticks divided by ten give microseconds, and subtracting the epoch's makes them Unix time,
  // split here into whole seconds and the rest: 1,500,000 µs gives {1, 500000}.
  const std::uint64_t micros = plat::GetClock().SystemTimeTicks() / 10 - plat::kUnixEpochTicks / 10;
  return {static_cast<std::int64_t>(micros / kMicrosPerSecond), static_cast<std::int64_t>(micros % kMicrosPerSecond)};
}

WallTime AddMillis(WallTime time, std::uint64_t milliseconds) {
  time.seconds += static_cast<std::int64_t>(milliseconds / 1000);
  time.microseconds += static_cast<std::int64_t>(milliseconds % 1000) * 1000;
  // Expects microseconds below a million on entry, so one carry is enough: {5, 900000} plus 250 ms
  // reaches 1,150,000 µs and becomes {6, 150000}.
  if (time.microseconds >= kMicrosPerSecond) {
    time.seconds += 1;
    time.microseconds -= kMicrosPerSecond;
  }
  return time;
}

std::int64_t MillisUntil(WallTime deadline) {
  const WallTime now = Now();
  // The signed sum handles the borrow across the second, and the division truncates toward zero:
  // deadline {10, 200} against now {9, 999900} leaves 300 µs, which is 0 ms and so counts as
  // passed.
  const std::int64_t micros = (deadline.seconds - now.seconds) * kMicrosPerSecond + (deadline.microseconds - now.microseconds);
  return micros / 1000;
}

// ---- Stop signal -----------------------------------------------------------------------

void StopSignal::Raise() {
  std::lock_guard guard(lock_);
  // The flag is set before any descriptor is written, so a waiter woken here sees Raised() true on
  // its next loop; a waiter that registers later checks the flag before its first poll.
  raised_ = true;
  for (const auto& [token, descriptor] : waiters_) Signal(descriptor);
}

int StopSignal::Register(int descriptor) {
  std::lock_guard guard(lock_);
  // Tokens start at 1, so a Waiter's default token 0 never names an entry and unregistering it
  // erases nothing.
  waiters_[++nextToken_] = descriptor;
  return nextToken_;
}

void StopSignal::Unregister(int token) {
  std::lock_guard guard(lock_);
  waiters_.erase(token);
}

// ---- Waiter ------------------------------------------------------------------------------

// The wake-up descriptor, shared with the clock's listener, which may still be called after
// it was removed.
struct Waiter::Wake {
  // Nonblocking, so Drain returns at once on a zero counter; close-on-exec keeps the descriptor
  // out of started processes.
  Wake() : descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Drain() const {
    std::uint64_t count = 0;
    // One read resets the counter to zero, clearing any number of earlier signals at once.
    static_cast<void>(::read(descriptor.get(), &count, sizeof count));
  }

  const plat::UniqueFd descriptor;
};

Waiter::Waiter(StopSignal& stop) : stop_(stop), wake_(std::make_shared<Wake>()) {
  // Without a descriptor, neither the listener nor the stop registration is made; the destructor
  // checks the same condition before undoing them.
  if (!wake_->descriptor.valid()) return;
  clockToken_ = plat::AddTimeListener([wake = wake_] { Signal(wake->descriptor.get()); });
  try {
    stopToken_ = stop_.Register(wake_->descriptor.get());
  } catch (...) {
    // Register can throw while growing its map; the listener is removed before rethrowing so none
    // stays installed for a waiter that was never built.
    plat::RemoveTimeListener(clockToken_);
    throw;
  }
}

Waiter::~Waiter() {
  if (!wake_->descriptor.valid()) return;
  stop_.Unregister(stopToken_);
  plat::RemoveTimeListener(clockToken_);
}

bool Waiter::Poll(int socket, short events, std::optional<std::uint64_t> platformNanos) {
  int timeout = -1;
  if (platformNanos) {
    if (const auto real = plat::GetClock().RealDuration(*platformNanos)) {
      // Rounds up so the poll never ends before the platform time has passed, e.g. 1.2 ms waits 2
      // ms; values past INT_MAX are clamped, and a duration the clock cannot convert leaves -1,
      // waiting until a wake-up.
      const auto millis = std::chrono::ceil<std::chrono::milliseconds>(*real).count();
      timeout = millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
    }
  }
  pollfd watched[2] = {{socket, events, 0}, {wake_->descriptor.get(), POLLIN, 0}};
  // A negative socket means a plain sleep, so the array is entered at the wake-up entry.
  pollfd* first = socket >= 0 ? &watched[0] : &watched[1];
  nfds_t count = socket >= 0 ? 2 : 1;
  if (!wake_->descriptor.valid()) {
    // Dropping the last entry leaves only the socket, or no descriptor at all for a sleep, and the
    // 10 ms slice cap makes the loops check stop and time again.
    --count;
    if (timeout < 0 || timeout > kFallbackSliceMillis) timeout = kFallbackSliceMillis;
  }
  const int ready = ::poll(first, count, timeout);
  // An interrupted poll returns false so the caller loops; other errors with a socket report it
  // ready, so the caller's next socket call meets the error.
  if (ready < 0) return errno != EINTR && socket >= 0;  // the next call on the socket reports the failure
  // Left undrained, the counter would make every later poll return at once.
  if (wake_->descriptor.valid() && watched[1].revents != 0) wake_->Drain();
  return socket >= 0 && watched[0].revents != 0;
}

Waiter::Outcome Waiter::WaitForSocket(int socket, short events, const Deadline& deadline) {
  for (;;) {
    if (stop_.Raised()) return Outcome::kStopped;
    std::optional<std::uint64_t> left;
    if (deadline) {
      const std::int64_t millis = MillisUntil(*deadline);
      // Less than a millisecond left counts as timed out.
      if (millis <= 0) return Outcome::kTimedOut;
      left = static_cast<std::uint64_t>(millis) * kNanosPerMilli;
    }
    // False after a wake-up, a timeout or an interruption, and the loop recomputes the remaining
    // time.
    if (Poll(socket, events, left)) return Outcome::kReady;
  }
}

bool Waiter::SleepUntil(std::uint64_t end) {
  auto& clock = plat::GetClock();
  for (;;) {
    if (stop_.Raised()) return false;
    const std::uint64_t now = clock.MonotonicNanos();
    if (now >= end) return true;
    // With no socket, Poll never returns true, so the loop returns only through the stop check or
    // the clock reaching `end`.
    Poll(-1, 0, end - now);
  }
}

}  // namespace feedback
