#include <ptxtest/fake_clock.h>

namespace ptxtest {

void FakeClock::Advance(std::chrono::nanoseconds step) {
  const auto nanos = static_cast<std::uint64_t>(step.count());
  monotonic_ += nanos;
  system_ += nanos / 100;
  plat::NotifyTimeListeners();
}

void FakeClock::SetSystemTimeTicks(std::uint64_t ticks) {
  system_ = ticks;
  plat::NotifyTimeListeners();
}

ClockPump::ClockPump(FakeClock& clock, std::chrono::nanoseconds step)
    : thread_([this, &clock, step] {
        while (!stop_) {
          clock.Advance(step);
          std::this_thread::yield();
        }
      }) {}

ClockPump::~ClockPump() {
  stop_ = true;
  thread_.join();
}

}  // namespace ptxtest
