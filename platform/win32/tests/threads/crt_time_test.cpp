// The runtime's local-time conversions on the machine's zone.
#include <win32/files/machine.h>
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/scoped_tz.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Times after this value are out of range for localtime_s and _mktime64, as the last test checks.
constexpr __time64_t kLastRuntimeTime = 32'535'215'999;  // 3000-12-31 23:59:59 UTC
constexpr __time64_t kJuly2026 = 1'782'864'000;           // 2026-07-01 00:00:00 UTC

// Fields as one comparable text: date, time, weekday, day of the year, daylight flag.
std::string FieldText(const std::tm& t) {
  char buffer[96];
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted back to calendar numbers.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d wd%d yd%d dst%d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, t.tm_isdst);
  return buffer;
}

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets _mktime64 decide from the zone whether daylight time applies.
  t.tm_isdst = -1;
  return t;
}

using CrtLocalTime = ptxtest::MachineTest;

// Each case sets the machine's bias in minutes, where positive means west of UTC, converts to
// local fields and back, and expects both directions to agree despite the host's TZ.
TEST_F(CrtLocalTime, LocalFieldsFollowTheMachineZoneNotTheHosts) {
  // The host's own zone says something else throughout.
  ptxtest::ScopedTz host("XYZ7");
  const struct {
    const char* bias;
    __time64_t time;
    const char* local;
  } cases[] = {
      {"0", 0, "1970-01-01 00:00:00 wd4 yd0 dst0"},
      {"300", 0, "1969-12-31 19:00:00 wd3 yd364 dst0"},  // west of UTC: the evening before
      {"-60", kJuly2026, "2026-07-01 01:00:00 wd3 yd181 dst0"},
      {"-330", kLastRuntimeTime, "3001-01-01 05:29:59 wd4 yd0 dst0"},
      {"0", 951'782'400, "2000-02-29 00:00:00 wd2 yd59 dst0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    plat::SetMachineSetting("timezone_bias_minutes", c.bias);
    std::tm local{};
    ASSERT_EQ(localtime_s(&local, &c.time), 0);
    EXPECT_EQ(FieldText(local), c.local);
    // A copy with tm_isdst = -1 checks that _mktime64 both returns the original time and rewrites
    // the fields, including weekday and day of year.
    std::tm again = local;
    again.tm_isdst = -1;
    EXPECT_EQ(_mktime64(&again), c.time) << "back to the same time";
    EXPECT_EQ(FieldText(again), c.local);
  }
}

TEST_F(CrtLocalTime, TheHostZoneCountsOnlyWhereTheMachineNamesNone) {
  // With no machine bias set, the host's TZ rule applies, here +1 with summer time from the last
  // Sunday of March to the last Sunday of October.
  ptxtest::ScopedTz host("CET-1CEST,M3.5.0,M10.5.0/3");
  std::tm local{};
  ASSERT_EQ(_localtime64_s(&local, &kJuly2026), 0);
  // In summer the offset is +2, so 00:00 UTC is 02:00 local with the daylight flag set.
  EXPECT_EQ(FieldText(local), "2026-07-01 02:00:00 wd3 yd181 dst1");
  std::tm summer = Fields(2026, 7, 1, 2, 0, 0);
  EXPECT_EQ(_mktime64(&summer), kJuly2026);
  EXPECT_EQ(summer.tm_isdst, 1);
  std::tm winter = Fields(2026, 1, 15, 13, 0, 0);
  // In winter the offset is +1, so 13:00 local is 12:00 UTC on 2026-01-15.
  EXPECT_EQ(_mktime64(&winter), 1'768'478'400);
  EXPECT_EQ(winter.tm_isdst, 0);
}

TEST_F(CrtLocalTime, MktimeCarriesFieldsOutOfTheirRanges) {
  plat::SetMachineSetting("timezone_bias_minutes", "0");
  const struct {
    std::tm given;
    const char* normalised;
  } cases[] = {
      {Fields(2026, 1, 31, 23, 75, 0), "2026-02-01 00:15:00 wd0 yd31 dst0"},
      {Fields(2026, 14, 1, 0, 0, 0), "2027-02-01 00:00:00 wd1 yd31 dst0"},
      {Fields(2026, 3, 0, 0, 0, 0), "2026-02-28 00:00:00 wd6 yd58 dst0"},
      {Fields(2024, 3, 1, 0, 0, -1), "2024-02-29 23:59:59 wd4 yd59 dst0"},
      {Fields(2026, -1, 1, 0, 0, 0), "2025-11-01 00:00:00 wd6 yd304 dst0"},
  };
  // Cases are taken by value because _mktime64 rewrites the fields it is given.
  for (auto c : cases) {
    SCOPED_TRACE(c.normalised);
    EXPECT_NE(_mktime64(&c.given), -1);
    EXPECT_EQ(FieldText(c.given), c.normalised);
  }
}

TEST_F(CrtLocalTime, TimesOutsideTheRuntimesRangeAreRefused) {
  plat::SetMachineSetting("timezone_bias_minutes", "0");
  std::tm local{};
  for (const __time64_t bad : {__time64_t{-1}, kLastRuntimeTime + 1}) {
    // On a refused time localtime_s sets every field to -1 instead of leaving old values.
    EXPECT_EQ(localtime_s(&local, &bad), EINVAL);
    EXPECT_EQ(local.tm_year, -1);
    EXPECT_EQ(local.tm_mday, -1);
    EXPECT_EQ(local.tm_isdst, -1);
  }
  EXPECT_EQ(localtime_s(&local, nullptr), EINVAL);
  const __time64_t zero = 0;
  EXPECT_EQ(localtime_s(nullptr, &zero), EINVAL);

  std::tm beforeEpoch = Fields(1969, 12, 31, 23, 59, 59);
  // A failing _mktime64 leaves the fields as they were, unlike a successful one.
  EXPECT_EQ(_mktime64(&beforeEpoch), -1);
  EXPECT_EQ(beforeEpoch.tm_mday, 31) << "fields untouched";
  std::tm last = Fields(3000, 12, 31, 23, 59, 59);
  EXPECT_EQ(_mktime64(&last), kLastRuntimeTime);
  std::tm beyond = Fields(3000, 12, 31, 23, 59, 60);
  // Second 60 carries over into 3001-01-01 00:00:00, one second past the range.
  EXPECT_EQ(_mktime64(&beyond), -1);
  std::tm farAway = Fields(2026, 1, 1, 0, 0, 0);
  // A year this large cannot be converted and gives -1.
  farAway.tm_year = 2'000'000'000;
  EXPECT_EQ(_mktime64(&farAway), -1);
  EXPECT_EQ(_mktime64(nullptr), -1);

  // East of UTC the first local hour of 1970 lies before the runtime's range.
  plat::SetMachineSetting("timezone_bias_minutes", "-60");
  std::tm firstHour = Fields(1970, 1, 1, 0, 30, 0);
  // At bias -60, 00:30 local is 23:30 UTC on 1969-12-31, before time 0; 01:00 local is exactly 0.
  EXPECT_EQ(_mktime64(&firstHour), -1);
  std::tm afterIt = Fields(1970, 1, 1, 1, 0, 0);
  EXPECT_EQ(_mktime64(&afterIt), 0);
}

}  // namespace
