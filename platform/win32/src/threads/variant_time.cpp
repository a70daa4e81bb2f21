// OLE automation dates: days since 1899-12-30 with the time of day as the fraction.
#include "threads/calendar.h"

#include <win32/threads/time.h>

#include <cmath>

namespace {

constexpr double kVariantSecondsPerDay = 86'400.0;
// The automation dates of 0100-01-01 and 10000-01-01.
constexpr double kFirstDate = -657434.0;
constexpr double kEndDate = 2958466.0;

// Day count of the zero date on the calendar's scale; subtracting it turns a civil day count into
// automation days.
const std::int64_t kDaysToDateZero = plat::calendar::DaysFromCivil(1899, 12, 30);

}  // namespace

INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DATE* variantTime) {
  if (systemTime == nullptr || variantTime == nullptr) return FALSE;
  SYSTEMTIME fields = *systemTime;
  fields.wMilliseconds = 0;
  if (fields.wYear < 100 || fields.wYear > 9999 || !plat::calendar::IsValidDateTime(fields.wYear, fields)) return FALSE;
  const auto days = static_cast<double>(plat::calendar::DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) -
                                        kDaysToDateZero);
  const double time = (fields.wHour * 3600.0 + fields.wMinute * 60.0 + fields.wSecond) / kVariantSecondsPerDay;
  *variantTime = days >= 0 ? days + time : days - time;
  return TRUE;
}

INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME systemTime) {
  // The lower bound allows up to a day below kFirstDate, because a negative date carries its time
  // below the whole day: -657434.5 is 0100-01-01 12:00.
  if (systemTime == nullptr || !(variantTime > kFirstDate - 1.0 && variantTime < kEndDate)) return FALSE;
  const double whole = std::trunc(variantTime);
  // Taken to the nearest whole second; fabs gives the time of day for negative dates too.
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(variantTime - whole) * kVariantSecondsPerDay));
  auto days = static_cast<std::int64_t>(whole) + kDaysToDateZero;
  // Example: 1.999999999 rounds to 86400 seconds and becomes 1900-01-01 00:00:00 instead of an
  // hour of 24.
  if (seconds >= 86'400) {  // rounded up into the next day
    seconds -= 86'400;
    ++days;
  }
  const auto date = plat::calendar::DateFromDays(days);
  if (date.year > 9999) return FALSE;
  SYSTEMTIME out{};
  out.wYear = static_cast<WORD>(date.year);
  out.wMonth = static_cast<WORD>(date.month);
  out.wDay = static_cast<WORD>(date.day);
  out.wDayOfWeek = static_cast<WORD>(date.dayOfWeek);
  out.wHour = static_cast<WORD>(seconds / 3600);
  out.wMinute = static_cast<WORD>(seconds / 60 % 60);
  out.wSecond = static_cast<WORD>(seconds % 60);
  *systemTime = out;
  return TRUE;
}
