// Proleptic Gregorian calendar arithmetic shared by the time conversions.
#pragma once

#include <win32/threads/time.h>

#include <cstdint>
#include <optional>

namespace plat::calendar {

inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// FILETIME values at and above 2^63 are not valid times.
inline constexpr std::uint64_t kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFULL;

inline std::uint64_t TicksOf(const FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}
inline FILETIME FileTimeOf(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Days since 1601-01-01 of a date (no range checks).
std::int64_t DaysFromCivil(int year, int month, int day);

struct Date {
  int year;
  int month;
  int day;
  int dayOfWeek;  // 0 = Sunday
};
// The date that lies `days` after 1601-01-01 (negative: before it; year 1 at the
// earliest).
Date DateFromDays(std::int64_t days);

// The calendar fields of a tick count since 1601-01-01 (wDayOfWeek filled in).
SYSTEMTIME FromTicks(std::uint64_t ticks);

// The tick count of calendar fields, or nothing when a field is out of range
// (year 1601 to 30827, day within its month, wDayOfWeek ignored).
std::optional<std::uint64_t> ToTicks(const SYSTEMTIME& time);

// True when the fields name a real date and time of day (any year).
bool IsValidDateTime(int year, const SYSTEMTIME& time);

}  // namespace plat::calendar
