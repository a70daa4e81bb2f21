// Patiences with another process keep their real length when a test speeds this
// process's clock up, and follow the clock otherwise.
#include <win32/kernel/waitable.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace {

// A clock standing still at one moment, whose platform time runs `speed` times as fast
// as real time, or only by hand without a speed.
class SpeedClock final : public plat::Clock {
 public:
  explicit SpeedClock(std::optional<double> speed) : speed_(speed) {}
  std::uint64_t MonotonicNanos() override { return kNow; }
  std::uint64_t SystemTimeTicks() override { return 0; }
  std::optional<std::chrono::nanoseconds> RealDuration(std::uint64_t platform) override {
    if (!speed_) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(platform) / *speed_));
  }

  static constexpr std::uint64_t kNow = 7'000'000'000;

 private:
  std::optional<double> speed_;
};

TEST(PeerPatience, KeepsItsRealLengthOnASpedUpClockAndFollowsAnyOther) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  struct Case {
    const char* what;
    std::optional<double> speed;
    std::uint64_t platformNanos;  // of a patience of 5000 ms
  };
  const Case cases[] = {
      {"sped up 20 times: 100 s of its time are 5 real seconds", 20.0, 100 * kSecond},
      {"real time", 1.0, 5 * kSecond},
      {"slowed down: its own 5 s, longer in real time", 0.5, 5 * kSecond},
      {"moved by hand", std::nullopt, 5 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeedClock clock(c.speed);
    plat::SetClock(&clock);
    EXPECT_EQ(plat::PeerPatienceNanos(5000), c.platformNanos);
    EXPECT_EQ(plat::PeerDeadlineAfter(5000), SpeedClock::kNow + c.platformNanos);
    EXPECT_EQ(plat::PeerDeadlineAfter(INFINITE), std::nullopt);
    EXPECT_EQ(plat::DeadlineAfter(5000), SpeedClock::kNow + 5 * kSecond) << "the process's own waits follow its clock";
    plat::SetClock(nullptr);
  }
}

}  // namespace
