/*
 * Converts between calendar dates and day counts since 1601-01-01, and between SYSTEMTIME fields
 * and tick counts of 100 nanoseconds. Day arithmetic uses an internal count in which years begin
 * in March, so the leap day falls at the end of a year; DaysFromCivil and DateFromDays shift by
 * the fixed position of 1601-01-01 in that count. FromTicks splits a tick count into a date and a
 * time of day, and ToTicks validates the fields before combining them.
 */
#include "threads/calendar.h"

namespace plat::calendar {
namespace {

// Days since 0000-03-01 in the proleptic Gregorian calendar (the year starting in
// March puts the leap day last).
constexpr std::int64_t DaysFromMarchEpoch(std::int64_t year, int month, int day) {
  // January and February count as the last months of the previous year, so 2024-02-29 is the last
  // day of March-based year 2023.
  year -= month <= 2 ? 1 : 0;
  // Floor division keeps era and yearOfEra consistent for negative years; each 400-year era holds
  // 146097 days.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // The month is counted from March, and (153*m+2)/5 gives the days before it: 0 for March, 31 for
  // April, 337 for February.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  // A leap day is added every 4 years and removed every 100; the 400-year rule is covered by the
  // era boundary.
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

constexpr std::int64_t kMarchEpochTo1601 = DaysFromMarchEpoch(1601, 1, 1);

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  return DaysFromMarchEpoch(year, month, day) - kMarchEpochTo1601;
}

Date DateFromDays(std::int64_t days) {
  // The divisions below truncate, so they equal floor division only while z is not negative.
  const std::int64_t z = days + kMarchEpochTo1601;  // not negative from year 1 on
  const std::int64_t era = z / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // Subtracting the leap-day corrections before dividing by 365 lands on the right year, including
  // the era's last day, 146096.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp is the month counted from March (0 to 11), inverting the formula in DaysFromMarchEpoch.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  Date date{};
  date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  // Adding 8 keeps the remainder non-negative and maps day 0 to 1, so day -1 (1600-12-31) gives 0,
  // a Sunday.
  date.dayOfWeek = static_cast<int>(((days % 7) + 8) % 7);  // 1601-01-01 was a Monday
  return date;
}

SYSTEMTIME FromTicks(std::uint64_t ticks) {
  const Date date = DateFromDays(static_cast<std::int64_t>(ticks / kTicksPerDay));
  auto rest = static_cast<std::int64_t>(ticks % kTicksPerDay);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(date.year);
  t.wMonth = static_cast<WORD>(date.month);
  t.wDay = static_cast<WORD>(date.day);
  t.wDayOfWeek = static_cast<WORD>(date.dayOfWeek);
  t.wHour = static_cast<WORD>(rest / (60 * kTicksPerMinute));
  rest %= 60 * kTicksPerMinute;
  t.wMinute = static_cast<WORD>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  t.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  // Ticks below a millisecond are dropped.
  t.wMilliseconds = static_cast<WORD>(rest / kTicksPerMillisecond);
  return t;
}

bool IsValidDateTime(int year, const SYSTEMTIME& t) {
  // The year is passed separately so that February's length follows it; the month range is checked
  // before DaysInMonth indexes its table.
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= DaysInMonth(year, t.wMonth) && t.wHour < 24 &&
         t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

std::optional<std::uint64_t> ToTicks(const SYSTEMTIME& t) {
  if (t.wYear < 1601 || t.wYear > 30827 || !IsValidDateTime(t.wYear, t)) return std::nullopt;
  const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  // A value of 1601-01-02 00:00:01 gives 864000000000 ticks for the day plus 10000000 for the
  // second.
  return static_cast<std::uint64_t>(days * kTicksPerDay + t.wHour * 60 * kTicksPerMinute + t.wMinute * kTicksPerMinute +
                                    t.wSecond * kTicksPerSecond + t.wMilliseconds * kTicksPerMillisecond);
}

}  // namespace plat::calendar
