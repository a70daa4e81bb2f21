// Date and time forms of US English, British English, German and the invariant locale, and
// the machine's default locales from its configuration record.
#include "text/locale_forms.h"

#include <win32/files/machine.h>
#include <win32/text/locale.h>

namespace plat::locales {
namespace {

// The English name tables shared by the US, British and invariant entries.
constexpr std::array<std::u16string_view, 12> kEnglishMonths = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};
constexpr std::array<std::u16string_view, 12> kEnglishShortMonths = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::array<std::u16string_view, 7> kEnglishDays = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                             u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<std::u16string_view, 7> kEnglishShortDays = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                                  u"Thu", u"Fri", u"Sat"};

// German has empty AM/PM markers, as its time forms are 24-hour; FormsOf returns pointers into
// this table.
constexpr LocaleForms kLocales[] = {
    {0x0409, u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm:ss tt", u"h:mm tt", u"AM", u"PM", kEnglishMonths,
     kEnglishShortMonths, kEnglishDays, kEnglishShortDays},
    {0x0809, u"dd/MM/yyyy", u"dd MMMM yyyy", u"HH:mm:ss", u"HH:mm", u"am", u"pm", kEnglishMonths, kEnglishShortMonths,
     kEnglishDays, kEnglishShortDays},
    {0x0407, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss", u"HH:mm", u"", u"",
     {u"Januar", u"Februar", u"M\u00e4rz", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober",
      u"November", u"Dezember"},
     {u"Jan", u"Feb", u"M\u00e4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"},
     {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"},
     {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"}},
    {LOCALE_INVARIANT, u"MM/dd/yyyy", u"dddd, dd MMMM yyyy", u"HH:mm:ss", u"HH:mm", u"AM", u"PM", kEnglishMonths,
     kEnglishShortMonths, kEnglishDays, kEnglishShortDays},
};

// Used when the machine record has no setting or names a locale that is not in the table.
constexpr LCID kFallbackLocale = 0x0409;

const LocaleForms* Find(LCID locale) {
  // Only the low 16 bits, the language id, are compared, so a locale with sort bits such as
  // 0x10407 still finds the German entry.
  const LCID language = locale & 0xFFFF;
  for (const auto& forms : kLocales)
    if (forms.id == language) return &forms;
  return nullptr;
}

// A locale named in the machine's record, when it is one the platform knows.
LCID RecordedLocale(const char* key) {
  // A missing setting reads as the fallback; values outside 1..0xFFFFF, or ones without an entry,
  // also give the fallback.
  const long long value = MachineSettingNumber(key, kFallbackLocale);
  if (value <= 0 || value > 0xFFFFF || !IsKnownLocale(static_cast<LCID>(value))) return kFallbackLocale;
  return static_cast<LCID>(value);
}

}  // namespace

// Bits from 20 up must be clear before the language is looked up in the table.
bool IsKnownLocale(LCID locale) { return (locale >> 20) == 0 && Find(locale) != nullptr; }

const LocaleForms* FormsOf(LCID locale) {
  // LOCALE_NEUTRAL is treated like LOCALE_USER_DEFAULT; after resolution the result is still
  // checked, so a pseudo locale never reaches Find itself.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_NEUTRAL) locale = GetUserDefaultLCID();
  else if (locale == LOCALE_SYSTEM_DEFAULT) locale = GetSystemDefaultLCID();
  return IsKnownLocale(locale) ? Find(locale) : nullptr;
}

}  // namespace plat::locales

// Reads the "locale.user" number from the machine's configuration record.
LCID GetUserDefaultLCID() { return plat::locales::RecordedLocale("locale.user"); }

LCID GetSystemDefaultLCID() { return plat::locales::RecordedLocale("locale.system"); }
