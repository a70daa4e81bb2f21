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

}  // namespace ptxtest
