#include "reputation/sdk/base/drel_time.h"

#include <win32/threads/clock.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "reputation/sdk/base/drel_time_units.h"

namespace {

void InitTimeZoneOnce() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

// Waits until the platform clock reaches the deadline. A clock that only moves by hand
// tells its listeners when it moves; a listener may still be called after it was removed,
// so it shares the wake-up state instead of pointing into this frame.
void WaitForPlatformTime(std::uint64_t deadline) {
  struct WakeUp {
    std::mutex lock;
    std::condition_variable moved;
  };
  auto& clock = plat::GetClock();
  const auto wake = std::make_shared<WakeUp>();
  const int token = plat::AddTimeListener([wake] {
    std::lock_guard guard(wake->lock);
    wake->moved.notify_all();
  });
  std::unique_lock guard(wake->lock);
  for (std::uint64_t now = clock.MonotonicNanos(); now < deadline; now = clock.MonotonicNanos()) {
    if (const auto real = clock.RealDuration(deadline - now)) {
      guard.unlock();
      std::this_thread::sleep_for(*real);
      guard.lock();
    } else {
      wake->moved.wait(guard);
    }
  }
  guard.unlock();
  plat::RemoveTimeListener(token);
}

}  // namespace

extern "C" {

int Drel_GetTimeOfDay(Drel_TimeVal* time, Drel_TimeZone* zone) noexcept {
  if (time != nullptr) {
    const std::uint64_t ticks = plat::GetClock().SystemTimeTicks();
    const std::uint64_t micros = ticks / 10 - plat::kUnixEpochTicks / 10;
    time->seconds = static_cast<uint32_t>(micros / drel::kMicrosPerSecond);
    time->microseconds = static_cast<uint32_t>(micros % drel::kMicrosPerSecond);
  }
  if (zone != nullptr) {
    InitTimeZoneOnce();
    zone->minutes_west = static_cast<int32_t>(::timezone / 60);
    zone->dst_flag = ::daylight;
  }
  return 0;
}

int64_t Drel_TimeDiffMicros(Drel_TimeVal a, Drel_TimeVal b) noexcept {
  const auto seconds = static_cast<int32_t>(a.seconds - b.seconds);
  const auto micros = static_cast<int32_t>(a.microseconds - b.microseconds);
  return static_cast<int64_t>(seconds) * drel::kMicrosPerSecond + micros;
}

void Drel_TimeAddMicros(Drel_TimeVal* time, int64_t microseconds) noexcept {
  if (time == nullptr) return;
  const std::int64_t total = static_cast<std::int64_t>(time->microseconds) + microseconds;
  std::int64_t seconds = static_cast<std::int64_t>(time->seconds) + total / drel::kMicrosPerSecond;
  std::int64_t rest = total % drel::kMicrosPerSecond;
  if (rest < 0 && seconds > 0) {
    --seconds;
    rest += drel::kMicrosPerSecond;
  }
  if (seconds < 0 || rest < 0) seconds = rest = 0;
  time->seconds = static_cast<uint32_t>(seconds);
  time->microseconds = static_cast<uint32_t>(rest);
}

void Drel_Sleep(uint32_t milliseconds) noexcept {
  try {
    WaitForPlatformTime(plat::GetClock().MonotonicNanos() + static_cast<std::uint64_t>(milliseconds) * 1000000);
  } catch (...) {
    // Only the listener registration can fail (no memory); the sleep is then cut short.
  }
}

}  // extern "C"
