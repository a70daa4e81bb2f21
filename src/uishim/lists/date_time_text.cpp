/*
 * Turns a 64-bit time into list text: the C runtime's local calendar fields are copied into a
 * SYSTEMTIME for the Windows locale formatters.
 */
#include "uishim/lists/date_time_text.h"

#include <win32/text/format.h>

namespace uishim {

std::u16string FormatDateTime(__time64_t time) {
  std::tm local{};
  if (localtime_s(&local, &time) != 0) return {};
  SYSTEMTIME fields{};
  // tm counts years from 1900 and months from 0, so tm_mon 0 becomes wMonth 1.
  fields.wYear = static_cast<WORD>(local.tm_year + 1900);
  fields.wMonth = static_cast<WORD>(local.tm_mon + 1);
  fields.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  fields.wDay = static_cast<WORD>(local.tm_mday);
  fields.wHour = static_cast<WORD>(local.tm_hour);
  fields.wMinute = static_cast<WORD>(local.tm_min);
  fields.wSecond = static_cast<WORD>(local.tm_sec);
  WCHAR date[31] = {};
  WCHAR clock[31] = {};
  // On failure that half stays empty, which leaves a lone space in the result.
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, date, 31) == 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &fields, nullptr, clock, 31) == 0) clock[0] = 0;
  return plat::FormatW(u"%s %s", date, clock);
}

}  // namespace uishim
