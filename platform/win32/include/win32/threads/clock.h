// The platform clock. Every time the platform reads or waits for goes through it, so
// tests can move time by hand (platform/testing's FakeClock) and a host program started
// by a test can run faster than real time (the environment variable PTX_TIME_SCALE: a
// factor of 100 makes a 180 s wait last 1.8 real seconds).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace plat {

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic platform time in nanoseconds since an arbitrary start.
  virtual std::uint64_t MonotonicNanos() = 0;

  // Wall-clock time as FILETIME ticks: 100 ns units since 1601-01-01 UTC.
  virtual std::uint64_t SystemTimeTicks() = 0;

  // The real time a waiter should block to let `platform` nanoseconds of platform
  // time pass, or nothing when time only moves by hand (then a waiter blocks until it
  // is woken by a time listener).
  virtual std::optional<std::chrono::nanoseconds> RealDuration(std::uint64_t platform) = 0;
};

// The clock in use. Defaults to the real clock scaled by PTX_TIME_SCALE.
Clock& GetClock();

// Replaces the clock (null restores the real one). The caller keeps ownership and
// keeps the clock alive while it is installed.
void SetClock(Clock* clock);

// Listeners are told whenever a hand-moved clock advances, so that timed waits can
// look at the time again. Returns a token for RemoveTimeListener.
int AddTimeListener(std::function<void()> listener);
void RemoveTimeListener(int token);
void NotifyTimeListeners();

// FILETIME ticks between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

}  // namespace plat
