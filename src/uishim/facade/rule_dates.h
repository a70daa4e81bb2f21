// Expiry dates of rules as automation dates (days since 1899-12-30), against the
// current time (UTC).
#pragma once

#include <windows.h>

namespace uishim {

// 0 when `date` is not later than now; else the whole days between now and the date,
// plus one.
LONG DaysUntil(DATE date);
// Now plus `days` days, as the DATE of `out` (the caller sets its type to VT_DATE).
void DateAfterDays(LONG days, VARIANT* out);

}  // namespace uishim
