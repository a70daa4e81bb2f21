#include <ptxtest/fake_clock.h>

namespace ptxtest {

void FakeClock::Advance(std::chrono::nanoseconds step) {
  const auto nanos = static_cast<std::uint64_t>(step.count());
  // The wall clock first: a timer that the monotonic clock makes due and that reads the
  // time of day then never sees the time before the step.
  system_ += nanos / 100;
  monotonic_ += nanos;
  plat::NotifyTimeListeners();
}

void FakeClock::SetSystemTimeTicks(std::uint64_t ticks) {
  system_ = ticks;
  plat::NotifyTimeListeners();
}

ClockPump::ClockPump(FakeClock& clock, std::chrono::nanoseconds step, std::chrono::nanoseconds pace)
    : thread_([this, &clock, step, pace] {
        while (!stop_) {
          clock.Advance(step);
          if (pace.count() > 0)
            std::this_thread::sleep_for(pace);
          else
            std::this_thread::yield();
        }
      }) {}

ClockPump::~ClockPump() {
  stop_ = true;
  thread_.join();
}

}  // namespace ptxtest
