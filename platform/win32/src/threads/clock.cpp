#include <win32/threads/clock.h>
#include <win32/base/no_destructor.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace plat {
namespace {

double ScaleFromEnvironment() {
  const char* text = std::getenv("PTX_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  return (end != nullptr && *end == '\0' && scale > 0) ? scale : 1.0;
}

// Real time, optionally sped up: platform time runs `scale` times as fast as real time,
// counted from the moment the clock was first used (so the wall clock starts at the
// real time of day and then runs fast).
class RealClock final : public Clock {
 public:
  RealClock()
      : scale_(ScaleFromEnvironment()),
        startSteady_(std::chrono::steady_clock::now()),
        startSystemTicks_(kUnixEpochTicks + static_cast<std::uint64_t>(
                                                std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count() /
                                                100)) {}

  // A small offset keeps the monotonic clock away from zero, as a machine that has been
  // up for a while would be; the time of day has none.
  std::uint64_t MonotonicNanos() override { return ElapsedPlatformNanos() + kUptimeNanos; }

  std::uint64_t SystemTimeTicks() override { return startSystemTicks_ + ElapsedPlatformNanos() / 100; }

  std::optional<std::chrono::nanoseconds> RealDuration(std::uint64_t platform) override {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(platform) / scale_));
  }

 private:
  std::uint64_t ElapsedPlatformNanos() const {
    const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startSteady_);
    return static_cast<std::uint64_t>(static_cast<double>(real.count()) * scale_);
  }

  static constexpr std::uint64_t kUptimeNanos = 60ULL * 1000 * 1000 * 1000;
  double scale_;
  std::chrono::steady_clock::time_point startSteady_;
  std::uint64_t startSystemTicks_;
};

struct ClockState {
  std::atomic<Clock*> current{nullptr};
  std::mutex listenersLock;
  int nextToken = 1;
  std::map<int, std::function<void()>> listeners;
};

// Both outlive static destruction: threads still running while the process exits
// read the clock.
ClockState& ClockSlot() {
  static NoDestructor<ClockState> state;
  return state.get();
}

RealClock& Real() {
  static NoDestructor<RealClock> clock;
  return clock.get();
}

}  // namespace

Clock& GetClock() {
  Clock* clock = ClockSlot().current.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : Real();
}

void SetClock(Clock* clock) {
  ClockSlot().current.store(clock, std::memory_order_release);
  NotifyTimeListeners();
}

int AddTimeListener(std::function<void()> listener) {
  auto& s = ClockSlot();
  std::lock_guard guard(s.listenersLock);
  const int token = s.nextToken++;
  s.listeners.emplace(token, std::move(listener));
  return token;
}

void RemoveTimeListener(int token) {
  auto& s = ClockSlot();
  std::lock_guard guard(s.listenersLock);
  s.listeners.erase(token);
}

void NotifyTimeListeners() {
  auto& s = ClockSlot();
  std::map<int, std::function<void()>> listeners;
  {
    std::lock_guard guard(s.listenersLock);
    listeners = s.listeners;
  }
  for (auto& [token, listener] : listeners) listener();
}

}  // namespace plat
