/*
 * Checks the platform's waitable timers on the MachineTest fake clock. Due times are in 100 ns
 * ticks, negative for relative. The clock is moved either by Advance in exact steps or by a
 * ClockPump while a blocking wait runs. The tests cover relative and absolute due times, auto-
 * versus manual-reset signalling, periodic rearming and cancellation, rearming over a signal,
 * rejected arguments, and a timer waking a multi-object wait.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using ptxtest::UniqueHandle;
using namespace std::chrono_literals;

class WaitableTimerTest : public ptxtest::MachineTest {
 protected:
  // Builds the LARGE_INTEGER that SetWaitableTimer takes, in 100 ns units; for example, -10000000
  // is 1 s from now.
  static LARGE_INTEGER Due(LONGLONG ticks) {
    LARGE_INTEGER due;
    due.QuadPart = ticks;
    return due;
  }
};

TEST_F(WaitableTimerTest, RelativeAndAbsoluteDueTimesSignalAtTheirTime) {
  struct Case {
    const char* name;
    LONGLONG due;  // relative when negative
  };
  const Case cases[] = {
      {"relative 30 s", -30LL * 10000000},
      {"absolute in 30 s", static_cast<LONGLONG>(ptxtest::FakeClock::kDefaultSystemTicks) + 30LL * 10000000},
  };
  for (const auto& c : cases) {
    // Each case restarts from the same system time, so the absolute due time lies exactly 30 ×
    // 10000000 ticks (30 s) ahead.
    clock().SetSystemTimeTicks(ptxtest::FakeClock::kDefaultSystemTicks);
    const UniqueHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    const auto due = Due(c.due);
    ASSERT_TRUE(SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) << c.name;
    // The timer is not yet due, so a zero wait times out.
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << c.name;
    const auto start = clock().MonotonicNanos();
    {
      ptxtest::ClockPump pump(clock(), 100ms);
      EXPECT_EQ(WaitForSingleObject(timer.get(), INFINITE), WAIT_OBJECT_0) << c.name;
    }
    // At least 30 s of fake monotonic time passed before the wait returned, for both the relative
    // and the absolute case.
    EXPECT_GE(clock().MonotonicNanos() - start, 30ULL * 1000 * 1000 * 1000) << c.name;
  }
}

TEST_F(WaitableTimerTest, AutoResetTimerIsTakenByOneWaitManualStaysSignalled) {
  for (const BOOL manual : {FALSE, TRUE}) {
    const UniqueHandle timer(CreateWaitableTimerW(nullptr, manual, nullptr));
    const auto due = Due(-10000000);
    ASSERT_TRUE(SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE));
    // Advancing by exactly the 1 s due time is enough; the timer fires at its due time, not only
    // after it.
    clock().Advance(1s);
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0) << manual;
    // Only the manual-reset timer stays signalled after the first wait.
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), manual ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT)) << manual;
  }
}

TEST_F(WaitableTimerTest, PeriodicTimerSignalsAgainEachPeriodUntilCancelled) {
  const UniqueHandle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  const auto due = Due(-10000000);
  // Due in 1 s, then every 2000 ms; the auto-reset signal at 1 s is taken by the next wait.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), &due, 2000, nullptr, nullptr, FALSE));
  clock().Advance(1s);
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);
  // At 1 s + 1999 ms the next period is still 1 ms away; at 3 s the timer fires again.
  clock().Advance(1999ms);
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock().Advance(1ms);
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);

  EXPECT_TRUE(CancelWaitableTimer(timer.get()));
  // After cancellation, a whole hour passes with no signal.
  clock().Advance(1h);
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(WaitableTimerTest, SettingAgainClearsTheSignalAndUnsupportedCallsFail) {
  const UniqueHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  // soon is a single tick, due almost at once; later is 600 s away.
  const auto soon = Due(-1), later = Due(-600LL * 10000000);
  ASSERT_TRUE(SetWaitableTimer(timer.get(), &soon, 0, nullptr, nullptr, FALSE));
  clock().Advance(1ms);
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);
  // Setting the signalled manual-reset timer again clears its signal, so the zero wait times out.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), &later, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A completion routine is refused with ERROR_NOT_SUPPORTED, a null due time with
  // ERROR_INVALID_PARAMETER, and an event handle with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetWaitableTimer(
      timer.get(), &later, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SetWaitableTimer(timer.get(), nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(SetWaitableTimer(event.get(), &later, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(WaitableTimerTest, AWaitOnSeveralObjectsWakesForTheTimer) {
  const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandle timer(CreateWaitableTimerW(nullptr, FALSE, u"ptx-test-hips-delay"));
  const auto due = Due(-3LL * 10000000);
  ASSERT_TRUE(SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE));
  const HANDLE set[] = {stop.get(), timer.get()};
  // The pump runs for the rest of the test. The 3 s timer fires long before the 60000 ms timeout
  // and is reported as index 1, because stop is never set.
  ptxtest::ClockPump pump(clock(), 10ms);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 60000), WAIT_OBJECT_0 + 1);
}

}  // namespace
