// The locales whose dates and times the platform writes, and the machine's default ones.
#pragma once

#include <win32/base/types.h>

#include <array>
#include <string_view>

namespace plat::locales {

struct LocaleForms {
  LCID id;
  std::u16string_view shortDate;
  std::u16string_view longDate;
  std::u16string_view time;       // with seconds
  std::u16string_view shortTime;  // without seconds
  std::u16string_view am;
  std::u16string_view pm;
  std::array<std::u16string_view, 12> months;
  std::array<std::u16string_view, 12> shortMonths;
  std::array<std::u16string_view, 7> days;  // from Sunday
  std::array<std::u16string_view, 7> shortDays;
};

// The forms of a locale: the pseudo locales (LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT,
// LOCALE_NEUTRAL) resolve to the machine's defaults first; a sort id is ignored. Null for a
// locale the platform does not know.
const LocaleForms* FormsOf(LCID locale);

// Whether the platform writes dates and times of the locale (a real one, not a pseudo one).
bool IsKnownLocale(LCID locale);

}  // namespace plat::locales
