// Automation dates as texts, in the US English forms.
#pragma once

#include <win32/base/types.h>
#include <win32/threads/time.h>

#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

// "M/D/YYYY h:mm:ss AM"; "M/D/YYYY" at midnight; "h:mm:ss AM" on day 0 (1899-12-30).
// Nothing for a date outside the years 100 to 9999.
std::optional<std::u16string> FormatDate(DATE value);

// The order in which a locale's short dates give month, day and year.
enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// The order of the locale's short date form (as GetDateFormatW writes it); month, day,
// year for a locale whose dates the platform cannot write.
DateOrder ShortDateOrder(LCID locale);

// "M/D/YYYY", "M-D-YYYY" or "M.D.YYYY" in `order` (two-digit years 00-29 are 20xx, 30-99
// 19xx), or "YYYY-MM-DD", each optionally followed by a time "h:mm[:ss] [AM|PM]" (after a
// blank or a "T"); or a time alone (day 0).
std::optional<DATE> ParseDate(std::u16string_view text, DateOrder order = DateOrder::MonthDayYear);

}  // namespace plat::com
