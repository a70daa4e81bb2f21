/*
 * Converts between automation dates and the system clock by putting both on the 100-ns file-time
 * scale: a DATE plus kDaysToDateEpoch days, times kDay, gives file-time ticks.
 */
#include "uishim/facade/rule_dates.h"

namespace uishim {
namespace {

constexpr long long kDay = 864000000000LL;  // 100-ns units
// Days from 1601-01-01 (file times) to 1899-12-30 (automation dates).
constexpr long long kDaysToDateEpoch = 109205;

long long NowTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace

LONG DaysUntil(DATE date) {
  // Trace: a date 1.5 days after now gives days 1.5, cut to 1, plus one, so 2. A date 0.1 day
  // ahead gives 1.
  const long double ticks = (static_cast<long double>(date) + kDaysToDateEpoch) * kDay;
  const long long now = NowTicks();
  if (ticks <= static_cast<long double>(now)) return 0;
  const long double days = (ticks - static_cast<long double>(now)) / kDay;
  // The cap also keeps the +1 below from overflowing LONG.
  if (days >= 2147483646.0L) return 2147483647;  // a date beyond any count of days
  return static_cast<LONG>(days) + 1;
}

void DateAfterDays(LONG days, VARIANT* out) {
  const long double ticks = static_cast<long double>(NowTicks()) + static_cast<long double>(days) * kDay;
  // Negative days give a date in the past. Only `date` is written.
  out->date = static_cast<DATE>(ticks / kDay - kDaysToDateEpoch);
}

}  // namespace uishim
