/*
 * Implements the CRT's 64-bit local-time conversions on top of the platform calendar and the
 * machine zone offset. _localtime64_s asks MachineOffsetAt for the bias in force at a UTC time,
 * subtracts it and splits the local seconds into fields with FieldsOf. _mktime64 goes the other
 * way: it normalises months into years, counts every other field as seconds and resolves the bias
 * with two lookups. Both accept only times from 1970 up to kLastTime.
 */
#include <win32/threads/crt_time.h>

#include <win32/threads/clock.h>

#include "threads/calendar.h"
#include "threads/local_zone.h"

#include <cerrno>
#include <cstdint>

namespace {

namespace cal = plat::calendar;

// 3000-12-31 23:59:59 UTC.
constexpr std::int64_t kLastTime = 32'535'215'999;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from the FILETIME epoch to 1970; adding it to a day count since 1970 gives the count that
// DateFromDays and DaysFromCivil work in.
constexpr std::int64_t kDaysTo1970 = static_cast<std::int64_t>(plat::kUnixEpochTicks) / cal::kTicksPerDay;

std::int64_t TicksOfSeconds(std::int64_t seconds) {
  return seconds * cal::kTicksPerSecond + static_cast<std::int64_t>(plat::kUnixEpochTicks);
}

// Rounds toward negative infinity. For example, FloorDiv(-1, 86400) is -1 rather than 0, so a
// local time just before 1970-01-01 still gets a second of day from 0 to 86399.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Fields of a local time given as seconds since 1970 on the local clock.
std::tm FieldsOf(std::int64_t localSeconds, bool daylight) {
  const std::int64_t days = FloorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t second = localSeconds - days * kSecondsPerDay;
  const cal::Date date = cal::DateFromDays(days + kDaysTo1970);
  std::tm out{};
  out.tm_year = date.year - 1900;
  out.tm_mon = date.month - 1;
  out.tm_mday = date.day;
  out.tm_wday = date.dayOfWeek;
  // The zero-based day of the year, taken as the day count minus that of January 1 of the same
  // year.
  out.tm_yday = static_cast<int>(days + kDaysTo1970 - cal::DaysFromCivil(date.year, 1, 1));
  out.tm_hour = static_cast<int>(second / 3600);
  out.tm_min = static_cast<int>(second / 60 % 60);
  out.tm_sec = static_cast<int>(second % 60);
  out.tm_isdst = daylight ? 1 : 0;
  return out;
}

}  // namespace

errno_t _localtime64_s(std::tm* local, const __time64_t* time) {
  if (local == nullptr) return EINVAL;
  // On failure every field is set to -1 as well as EINVAL being returned, so callers that ignore
  // the result do not read stale fields.
  if (time == nullptr || *time < 0 || *time > kLastTime) {
    local->tm_sec = local->tm_min = local->tm_hour = local->tm_mday = local->tm_mon = local->tm_year = -1;
    local->tm_wday = local->tm_yday = local->tm_isdst = -1;
    return EINVAL;
  }
  const plat::LocalOffset offset = plat::MachineOffsetAt(TicksOfSeconds(*time));
  *local = FieldsOf(*time - static_cast<std::int64_t>(offset.bias) * 60, offset.daylight);
  return 0;
}

errno_t localtime_s(std::tm* local, const __time64_t* time) { return _localtime64_s(local, time); }

__time64_t _mktime64(std::tm* local) {
  if (local == nullptr) return -1;
  // Months carry into years first, then everything else is counted in seconds.
  const std::int64_t months = static_cast<std::int64_t>(local->tm_year) * 12 + local->tm_mon;
  const std::int64_t year = FloorDiv(months, 12) + 1900;
  // For example, tm_year 100 and tm_mon -1 give months 1199, hence year 1999 and month 12.
  const int month = static_cast<int>(months - FloorDiv(months, 12) * 12) + 1;
  // Bounding the year here keeps the int cast and DaysFromCivil within range.
  if (year < 1800 || year > 3100) return -1;
  // Out-of-range day, hour, minute or second values are not rejected; they simply carry through
  // the sum, so tm_mday 32 of January lands on February 1.
  const std::int64_t days = cal::DaysFromCivil(static_cast<int>(year), month, 1) - kDaysTo1970 + local->tm_mday - 1;
  const std::int64_t localSeconds = days * kSecondsPerDay + static_cast<std::int64_t>(local->tm_hour) * 3600 +
                                    static_cast<std::int64_t>(local->tm_min) * 60 + local->tm_sec;
  // The bias in force where the local time falls: guessed at the local time read as UTC,
  // then taken again at the time that guess gives.
  const LONG guess = plat::MachineOffsetAt(TicksOfSeconds(localSeconds)).bias;
  const plat::LocalOffset offset =
      plat::MachineOffsetAt(TicksOfSeconds(localSeconds + static_cast<std::int64_t>(guess) * 60));
  // UTC = local + bias, the inverse of the conversion in _localtime64_s.
  const std::int64_t time = localSeconds + static_cast<std::int64_t>(offset.bias) * 60;
  if (time < 0 || time > kLastTime) return -1;
  *local = FieldsOf(localSeconds, offset.daylight);
  return time;
}
