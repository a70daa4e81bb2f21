/*
 * Tests the time helpers: normalising additions, 32-bit signed differences, reading the time of
 * day, and sleeping. The TimeTest fixture installs a fake clock as the platform clock for its own
 * lifetime, so the clock-reading tests see a time the test sets and advances.
 */
#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "reputation/sdk/base/drel_time.h"

namespace {

class TimeTest : public ::testing::Test {
 protected:
  // The destructor puts the clock back to nullptr so that no later test reads this fixture's clock
  // after it is destroyed.
  TimeTest() { plat::SetClock(&clock_); }
  ~TimeTest() override { plat::SetClock(nullptr); }
  ptxtest::FakeClock clock_;
};

}  // namespace

TEST(Time, AddMicrosNormalises) {
  struct Case {
    Drel_TimeVal start;
    int64_t add;
    Drel_TimeVal result;
  };
  // Carries move between the fields in either direction. For example, 10.5 s minus 2.6 s gives {7,
  // 900000}. The last row shows that results before zero clamp to {0, 0}.
  const Case cases[] = {
      {{10, 999999}, 2, {11, 1}},
      {{10, 0}, -1, {9, 999999}},
      {{10, 500000}, 2500000, {13, 0}},
      {{10, 500000}, -2600000, {7, 900000}},
      {{0, 0}, -1, {0, 0}},  // nothing before 1970
  };
  for (const auto& c : cases) {
    Drel_TimeVal t = c.start;
    Drel_TimeAddMicros(&t, c.add);
    EXPECT_EQ(t.seconds, c.result.seconds) << c.start.seconds << "+" << c.add;
    EXPECT_EQ(t.microseconds, c.result.microseconds) << c.start.seconds << "+" << c.add;
  }
}

TEST(Time, DiffMicrosTakesEachDifferenceAsSigned32Bits) {
  // The first argument minus the second: 11.000001 s - 10.999999 s = 2 us.
  EXPECT_EQ(Drel_TimeDiffMicros({11, 1}, {10, 999999}), 2);
  EXPECT_EQ(Drel_TimeDiffMicros({10, 0}, {12, 250000}), -2250000);
  // 0 - 0xFFFFFFFF seconds taken as signed 32 bits is 1 second, so the difference is 1,000,000 us.
  EXPECT_EQ(Drel_TimeDiffMicros({0, 0}, {0xFFFFFFFFu, 0}), 1000000) << "the seconds wrap";
}

TEST_F(TimeTest, TimeOfDayComesFromThePlatformClock) {
  clock_.SetSystemTimeTicks(plat::kUnixEpochTicks + 12345678901234ULL);  // 1234567.8901234 s
  Drel_TimeVal now{};
  // Both fields start at -1 so the check below can see that the call wrote the DST flag.
  Drel_TimeZone zone{-1, -1};
  EXPECT_EQ(Drel_GetTimeOfDay(&now, &zone), 0);
  EXPECT_EQ(now.seconds, 1234567u);
  // The 0.8901234 s fraction is truncated to 890123 us, not rounded.
  EXPECT_EQ(now.microseconds, 890123u);
  EXPECT_NE(zone.dst_flag, -1);
  EXPECT_EQ(Drel_GetTimeOfDay(nullptr, nullptr), 0);
}

TEST_F(TimeTest, SleepLastsItsTimeOnThePlatformClock) {
  std::atomic<bool> woke{false};
  std::uint64_t start = 0, end = 0;
  // The sleeper asks for 5000 and measures the elapsed time on the fake monotonic clock. The main
  // thread keeps advancing the clock by 100 ms until the sleeper wakes, so the sleep ends only
  // after at least 5 s of fake time, which the check expects in nanoseconds.
  std::thread sleeper([&] {
    start = clock_.MonotonicNanos();
    Drel_Sleep(5000);
    end = clock_.MonotonicNanos();
    woke = true;
  });
  while (!woke.load()) {
    clock_.Advance(std::chrono::milliseconds(100));
    std::this_thread::yield();
  }
  sleeper.join();
  EXPECT_GE(end - start, 5000ULL * 1000 * 1000);
}
