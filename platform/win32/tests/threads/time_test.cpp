/*
 * Tests the platform's time functions: conversion between FILETIME ticks (100 ns units counted
 * from 1601-01-01) and calendar fields, and readings driven by the machine's fake clock. They also
 * check local time from a configured bias or a host TZ rule, time-zone descriptions with daylight
 * rules, and OLE variant dates. Text prints a SYSTEMTIME with its day of week as one string, so
 * one EXPECT_EQ checks every field. FileTime and Ticks split and join the 64-bit tick count.
 * Fixture tests set the clock through clock() and settings through plat::SetMachineSetting; the
 * RealClock, ZoneDescription and VariantTime tests use no fixture.
 */
#include <win32/files/machine.h>
#include <win32/threads/clock.h>
#include <windows.h>

#include "threads/calendar_time.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/scoped_tz.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

using plattest::CalendarTime;

// Calendar fields and day of the week, as one comparable text.
std::string Text(const SYSTEMTIME& t) {
  char buffer[64];
  // The year is padded to five digits, so years up to 30828 print in one width.
  std::snprintf(buffer, sizeof buffer, "%05u-%02u-%02u %02u:%02u:%02u.%03u dow%u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buffer;
}

// The low 32 bits go to dwLowDateTime and the rest to dwHighDateTime; for example 0x100000000
// gives low 0, high 1.
FILETIME FileTime(std::uint64_t ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }
std::uint64_t Ticks(const FILETIME& f) { return static_cast<std::uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime; }

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// 86,400 s × 10^7 is 864,000,000,000 ticks per day.
constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Per the table, tick 0 is 1601-01-01 and 116444736000000000 is 1970-01-01. Adding 951782400 s to
// the latter lands on 2000-02-29. The last case is the largest tick count that is a whole number
// of milliseconds, the finest unit SYSTEMTIME holds.
TEST(FileTimeCalendar, ConvertsBothWaysAcrossLeapDaysAndTheWholeRange) {
  const struct {
    std::uint64_t ticks;
    const char* text;
  } cases[] = {
      {0, "01601-01-01 00:00:00.000 dow1"},
      {116444736000000000ULL, "01970-01-01 00:00:00.000 dow4"},
      {116444736000000000ULL + 951782400ULL * kTicksPerSecond, "02000-02-29 00:00:00.000 dow2"},
      {116444736000000000ULL + 951868799ULL * kTicksPerSecond + 9'990'000, "02000-02-29 23:59:59.999 dow2"},
      {116444736000000000ULL + 1709164800ULL * kTicksPerSecond, "02024-02-29 00:00:00.000 dow4"},
      {94354848000000000ULL, "01900-01-01 00:00:00.000 dow1"},
      {94354848000000000ULL + 59 * kTicksPerDay, "01900-03-01 00:00:00.000 dow4"},  // 1900 has no 29 February
      {0x7FFFFFFFFFFFFFFFULL - 0x7FFFFFFFFFFFFFFFULL % 10'000, "30828-09-14 02:48:05.477 dow4"},
  };
  for (const auto& c : cases) {
    const FILETIME in = FileTime(c.ticks);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&in, &fields)) << c.text;
    EXPECT_EQ(Text(fields), c.text);
    // Year 30828 is refused by SystemTimeToFileTime, as the next test shows, so the top case
    // checks only the forward conversion.
    if (fields.wYear > 30827) continue;  // beyond the range calendar fields may name
    // A deliberately wrong weekday proves the back conversion reads only the date fields.
    fields.wDayOfWeek = 6;               // ignored on the way back
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&fields, &back)) << c.text;
    EXPECT_EQ(Ticks(back), c.ticks) << c.text;
  }

  // A tick count with the top bit set is refused.
  const FILETIME tooLarge = FileTime(0x8000000000000000ULL);
  SYSTEMTIME ignored{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &ignored));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each entry breaks one rule: 29 February in 1900 (divisible by 100 but not 400) or in 2023, 31
// April, month 13 or 0, day 0, hour 24, minute or second 60, millisecond 1000, a year before 1601,
// or year 30828.
TEST(FileTimeCalendar, RefusesFieldsOutsideTheCalendar) {
  const SYSTEMTIME bad[] = {
      CalendarTime(1900, 2, 29),          CalendarTime(2023, 2, 29),
      CalendarTime(2024, 4, 31),          CalendarTime(2024, 13, 1),
      CalendarTime(2024, 0, 1),           CalendarTime(2024, 1, 0),
      CalendarTime(2024, 1, 1, 24),       CalendarTime(2024, 1, 1, 0, 60),
      CalendarTime(2024, 1, 1, 0, 0, 60), CalendarTime(2024, 1, 1, 0, 0, 0, 1000),
      CalendarTime(1600, 12, 31),         CalendarTime(30828, 1, 1),
  };
  for (const auto& fields : bad) {
    FILETIME out{};
    // Clearing the error first proves the failure itself sets ERROR_INVALID_PARAMETER.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&fields, &out)) << Text(fields);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The high word decides here: a (low word 5) is below b (low word 0, high word 1).
  FILETIME a = FileTime(5);
  FILETIME b = FileTime(0x100000000ULL);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

using ClockTime = ptxtest::MachineTest;

TEST_F(ClockTime, EveryReadingFollowsThePlatformClock) {
  clock().SetSystemTimeTicks(116444736000000000ULL + 1709164800ULL * kTicksPerSecond);  // 2024-02-29
  SYSTEMTIME now{};
  GetSystemTime(&now);
  EXPECT_EQ(Text(now), "02024-02-29 00:00:00.000 dow4");

  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  const ULONGLONG ticksBefore = GetTickCount64();
  LARGE_INTEGER counterBefore{};
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceCounter(&counterBefore));
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ULONGLONG interruptBefore = 0;
  ASSERT_TRUE(QueryUnbiasedInterruptTime(&interruptBefore));

  // 1.5 s is 15,000,000 ticks, 1500 tick-count milliseconds and 1.5 × the counter frequency.
  clock().Advance(1500ms);
  FILETIME after{};
  GetSystemTimeAsFileTime(&after);
  LARGE_INTEGER counterAfter{};
  QueryPerformanceCounter(&counterAfter);
  EXPECT_EQ(Ticks(after) - Ticks(before), 15'000'000u);
  EXPECT_EQ(GetTickCount64() - ticksBefore, 1500u);
  EXPECT_EQ(counterAfter.QuadPart - counterBefore.QuadPart, frequency.QuadPart * 3 / 2);
  ULONGLONG interruptAfter = 0;
  ASSERT_TRUE(QueryUnbiasedInterruptTime(&interruptAfter));
  EXPECT_EQ(interruptAfter - interruptBefore, 15'000'000u) << "100 ns units";
  EXPECT_FALSE(QueryUnbiasedInterruptTime(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The 32-bit count wraps after 2^32 milliseconds, the 64-bit one does not.
  clock().Advance(std::chrono::milliseconds((1ULL << 32) - GetTickCount64() % (1ULL << 32) + 5));
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_EQ(GetTickCount64() % (1ULL << 32), 5u);
  EXPECT_GT(GetTickCount64(), 1ULL << 32);
}

// The real clock (no fake one installed): the time of day is the host's, to the second,
// and only the monotonic clock starts a minute in, as on a machine up for a while.
TEST(RealClock, TheTimeOfDayIsTheHostsAndOnlyTheUpTimeStartsAMinuteIn) {
  const char* scale = std::getenv("PTX_TIME_SCALE");
  // A non-empty PTX_TIME_SCALE changes the clock's pace, so comparing against host time would not
  // hold.
  if (scale != nullptr && *scale != '\0') GTEST_SKIP() << "the platform clock runs at another pace here";
  // Host nanoseconds since 1970 are divided by 100 into ticks and offset by the 1970 tick count.
  const auto hostTicks = [] {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return plat::kUnixEpochTicks +
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100);
  };
  const std::uint64_t before = hostTicks();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t after = hostTicks();
  // One second of slack each way covers the gap between the host readings and the platform
  // reading.
  EXPECT_GE(Ticks(now) + kTicksPerSecond, before) << "behind the host's time of day";
  EXPECT_LE(Ticks(now), after + kTicksPerSecond) << "ahead of the host's time of day";
  // 60,000 ms is the minute of up-time.
  EXPECT_GE(GetTickCount64(), 60'000u) << "the up-time keeps its minute";
}

using LocalTime = ptxtest::MachineTest;

TEST_F(LocalTime, ConfiguredZoneShiftsByItsBias) {
  plat::SetMachineSetting("timezone_bias_minutes", "-330");  // five and a half hours east
  // UTC 2024-02-29 20:00, shifted by bias -330 (local = UTC + 5 h 30), gives 2024-03-01 01:30, a
  // Friday.
  clock().SetSystemTimeTicks(116444736000000000ULL + 1709164800ULL * kTicksPerSecond + 20 * 3600 * kTicksPerSecond);

  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(Text(local), "02024-03-01 01:30:00.000 dow5");

  FILETIME utc{};
  GetSystemTimeAsFileTime(&utc);
  FILETIME shifted{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &shifted));
  EXPECT_EQ(Ticks(shifted) - Ticks(utc), 330 * 60 * kTicksPerSecond);
  FILETIME back{};
  ASSERT_TRUE(LocalFileTimeToFileTime(&shifted, &back));
  EXPECT_EQ(Ticks(back), Ticks(utc));

  const SYSTEMTIME noon = CalendarTime(2024, 7, 1, 12);
  SYSTEMTIME converted{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &noon, &converted));
  // Noon UTC plus 5 h 30 gives 17:30.
  EXPECT_EQ(Text(converted), "02024-07-01 17:30:00.000 dow1");

  TIME_ZONE_INFORMATION zone{};
  // A bias alone gives no daylight rules, hence TIME_ZONE_ID_UNKNOWN, and the name is built from
  // the bias until timezone_name is set.
  EXPECT_EQ(GetTimeZoneInformation(&zone), static_cast<DWORD>(TIME_ZONE_ID_UNKNOWN));
  EXPECT_EQ(zone.Bias, -330);
  EXPECT_EQ(std::u16string(zone.StandardName), u"UTC+05:30");

  plat::SetMachineSetting("timezone_name", "India Standard Time");
  GetTimeZoneInformation(&zone);
  EXPECT_EQ(std::u16string(zone.StandardName), u"India Standard Time");

  // A shift that would fall before 1601 is refused rather than wrapped.
  plat::SetMachineSetting("timezone_bias_minutes", "60");
  // Bias 60 means local = UTC − 1 h, which from tick 0 would fall before 1601.
  const FILETIME start = FileTime(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(&start, &shifted));
}

using ptxtest::ScopedTz;

TEST_F(LocalTime, HostZoneIsDescribedWithItsDaylightSavingRules) {
  // Standard time is UTC+1 (CET). Daylight time (CEST) runs from the last Sunday of March to the
  // last Sunday of October at 03:00.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  clock().SetSystemTimeTicks(116444736000000000ULL + 1782864000ULL * kTicksPerSecond);  // 2026-07-01, summer

  TIME_ZONE_INFORMATION zone{};
  // The clock is in summer, so the zone reports daylight time. The total summer offset is Bias +
  // DaylightBias = −120 minutes.
  ASSERT_EQ(GetTimeZoneInformation(&zone), static_cast<DWORD>(TIME_ZONE_ID_DAYLIGHT));
  EXPECT_EQ(zone.Bias, -60);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_EQ(std::u16string(zone.StandardName), u"CET");
  EXPECT_EQ(std::u16string(zone.DaylightName), u"CEST");
  // Last Sunday of March at 02:00 standard time; last Sunday of October at 03:00 daylight time.
  EXPECT_EQ(Text(zone.DaylightDate), "00000-03-05 02:00:00.000 dow0");
  EXPECT_EQ(Text(zone.StandardDate), "00000-10-05 03:00:00.000 dow0");

  // The machine's zone and its description agree, at the switches too.
  const struct {
    // At 01:00 UTC on 29 March, local time jumps from 01:59:59 to 03:00. At 01:00 UTC on 25
    // October, it falls back from 02:59:59 to 02:00.
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {CalendarTime(2026, 1, 15, 12), "02026-01-15 13:00:00.000 dow4"},
      {CalendarTime(2026, 7, 1, 12), "02026-07-01 14:00:00.000 dow3"},
      {CalendarTime(2026, 3, 29, 0, 59, 59), "02026-03-29 01:59:59.000 dow0"},
      {CalendarTime(2026, 3, 29, 1), "02026-03-29 03:00:00.000 dow0"},
      {CalendarTime(2026, 10, 25, 0, 59, 59), "02026-10-25 02:59:59.000 dow0"},
      {CalendarTime(2026, 10, 25, 1), "02026-10-25 02:00:00.000 dow0"},
  };
  for (const auto& c : cases) {
    SYSTEMTIME viaMachine{};
    SYSTEMTIME viaDescription{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &viaMachine));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &c.utc, &viaDescription));
    EXPECT_EQ(Text(viaMachine), c.local);
    EXPECT_EQ(Text(viaDescription), c.local);
  }

  // The "current bias" calls use the bias in force now (summer), even for a winter date.
  const FILETIME winter = FileTime(116444736000000000ULL + 1768478400ULL * kTicksPerSecond);
  FILETIME local{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
  // Two hours is the summer offset; the date's own winter offset would be one hour.
  EXPECT_EQ(Ticks(local) - Ticks(winter), 2 * 3600 * kTicksPerSecond);
}

// Bias -600 is UTC+10, and daylight time adds an hour from the first Sunday of October to the
// first Sunday of April. So January reads UTC+11 and July UTC+10. For example, 15:59 UTC on 3
// October is 01:59 on Sunday the 4th, and one minute later the local 02:00 becomes 03:00.
TEST(ZoneDescription, SouthernZoneIsInDaylightTimeAroundTheNewYear) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -600;
  zone.DaylightBias = -60;
  zone.DaylightDate = CalendarTime(0, 10, 1, 2);  // first Sunday of October, 02:00
  zone.DaylightDate.wDayOfWeek = 0;
  zone.StandardDate = CalendarTime(0, 4, 1, 3);  // first Sunday of April, 03:00
  zone.StandardDate.wDayOfWeek = 0;
  const struct {
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {CalendarTime(2026, 1, 10), "02026-01-10 11:00:00.000 dow6"},
      {CalendarTime(2026, 7, 10), "02026-07-10 10:00:00.000 dow5"},
      {CalendarTime(2026, 10, 3, 15, 59), "02026-10-04 01:59:00.000 dow0"},
      {CalendarTime(2026, 10, 3, 16), "02026-10-04 03:00:00.000 dow0"},
  };
  for (const auto& c : cases) {
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &c.utc, &local));
    EXPECT_EQ(Text(local), c.local);
  }
  const SYSTEMTIME invalid = CalendarTime(2026, 2, 30);
  SYSTEMTIME local{};
  // 30 February is refused even with a zone given.
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &invalid, &local));
}

// Day 0 is 1899-12-30. The whole part counts days and the fraction is the time of day, added away
// from zero. So −1.25 is one day back (29 December) plus 06:00, and −1.75 is the same day at
// 18:00.
TEST(VariantTime, DatesCountDaysFromTheEndOf1899WithTheTimeAwayFromZero) {
  const struct {
    SYSTEMTIME time;
    double date;
  } cases[] = {
      {CalendarTime(1899, 12, 30), 0.0},
      {CalendarTime(1899, 12, 30, 6), 0.25},
      {CalendarTime(1899, 12, 29, 6), -1.25},
      {CalendarTime(1899, 12, 29, 18), -1.75},
      {CalendarTime(2000, 2, 29, 18), 36585.75},
      {CalendarTime(100, 1, 1), -657434.0},
      {CalendarTime(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0},
  };
  for (const auto& c : cases) {
    double date = 0;
    SYSTEMTIME time = c.time;
    ASSERT_TRUE(SystemTimeToVariantTime(&time, &date)) << Text(c.time);
    EXPECT_DOUBLE_EQ(date, c.date) << Text(c.time);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
    // Only date and time are compared, so the computed day of week is cleared.
    back.wDayOfWeek = 0;
    EXPECT_EQ(Text(back), Text(c.time));
  }
}

TEST(VariantTime, MillisecondsAreIgnoredAndSecondsRounded) {
  SYSTEMTIME withMilliseconds = CalendarTime(2024, 2, 29, 12, 0, 0, 999);
  double date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&withMilliseconds, &date));
  // 12:00:00.999 converts as if it were 12:00:00, giving exactly day 45351 plus 0.5.
  EXPECT_DOUBLE_EQ(date, 45351.5);

  // The time rounds to the nearest second. +0.4 s stays at 12:00:00 and +0.6 s rounds up. −0.5
  // reads as 0.5. 0.9999999 is under 0.01 s before midnight and rolls into 31 December. −1.9999999
  // rounds to the start of day −2, which is 1899-12-28 00:00.
  const struct {
    double date;
    const char* text;
  } rounding[] = {
      {0.5 + 0.4 / 86400, "01899-12-30 12:00:00.000 dow6"},
      {0.5 + 0.6 / 86400, "01899-12-30 12:00:01.000 dow6"},
      {-0.5, "01899-12-30 12:00:00.000 dow6"},
      {0.9999999, "01899-12-31 00:00:00.000 dow0"},
      {-1.9999999, "01899-12-30 00:00:00.000 dow6"},
  };
  for (const auto& c : rounding) {
    SYSTEMTIME time{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &time)) << c.date;
    EXPECT_EQ(Text(time), c.text) << c.date;
  }

  // −657435 is one day before 100-01-01 (−657434) and 2958466 is one day after 9999-12-31.
  // 2958465.9999999 rounds past its end, and NaN is no date.
  const double outside[] = {-657435.0, 2958466.0, 2958465.9999999, std::numeric_limits<double>::quiet_NaN()};
  for (double d : outside) {
    SYSTEMTIME time{};
    EXPECT_FALSE(VariantTimeToSystemTime(d, &time)) << d;
  }
  for (SYSTEMTIME time : {CalendarTime(99, 12, 31), CalendarTime(10000, 1, 1), CalendarTime(2023, 2, 29)})
    EXPECT_FALSE(SystemTimeToVariantTime(&time, &date));
}

}  // namespace
