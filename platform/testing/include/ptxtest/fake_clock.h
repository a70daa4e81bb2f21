// A clock that moves only when a test moves it.
#pragma once

#include <win32/threads/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ptxtest {

class FakeClock final : public plat::Clock {
 public:
  // 2026-01-01 00:00:00 UTC as FILETIME ticks.
  static constexpr std::uint64_t kDefaultSystemTicks = 134116992000000000ULL;

  // Up-time (GetTickCount64) at the start: one hour unless a test that looks at the time
  // since boot gives its own.
  static constexpr std::chrono::nanoseconds kDefaultUpTime = std::chrono::hours(1);

  FakeClock() = default;
  explicit FakeClock(std::chrono::nanoseconds upTime) : monotonic_(static_cast<std::uint64_t>(upTime.count())) {}

  std::uint64_t MonotonicNanos() override { return monotonic_.load(); }
  std::uint64_t SystemTimeTicks() override { return system_.load(); }
  std::optional<std::chrono::nanoseconds> RealDuration(std::uint64_t) override { return std::nullopt; }

  // Moves both clocks forward and wakes every timed wait so it looks at the time again.
  void Advance(std::chrono::nanoseconds step);
  // Sets the wall clock only (the monotonic clock never goes back).
  void SetSystemTimeTicks(std::uint64_t ticks);

 private:
  std::atomic<std::uint64_t> monotonic_{static_cast<std::uint64_t>(kDefaultUpTime.count())};
  std::atomic<std::uint64_t> system_{kDefaultSystemTicks};
};

// Moves a fake clock forward by `step`, again and again on a thread of its own, for as
// long as it lives: code that waits on the platform clock sees time pass quickly. With a
// `pace`, a step comes that much real time after the last (else at once), so that threads
// a step wakes run before much more platform time passes.
class ClockPump {
 public:
  ClockPump(FakeClock& clock, std::chrono::nanoseconds step, std::chrono::nanoseconds pace = {});
  ~ClockPump();
  ClockPump(const ClockPump&) = delete;
  ClockPump& operator=(const ClockPump&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ptxtest
