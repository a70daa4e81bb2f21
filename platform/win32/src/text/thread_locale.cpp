// The calling thread's locale.
#include <win32/kernel/lasterror.h>
#include <win32/text/locale.h>
#include <winerror.h>

namespace {

// The machine's default locale: US English.
constexpr LCID kDefaultLocale = 0x0409;

thread_local LCID threadLocale = kDefaultLocale;

}  // namespace

LCID GetThreadLocale() { return threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  if (locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_USER_DEFAULT) locale = kDefaultLocale;
  // A locale is a language id (low 16 bits) and a sort id (4 bits above it).
  if ((locale & 0x3ff) == 0 || (locale >> 20) != 0) return plat::FailWith(ERROR_INVALID_PARAMETER);
  threadLocale = locale;
  return TRUE;
}
