// The calling thread's locale.
#include <win32/kernel/lasterror.h>
#include <win32/text/locale.h>
#include <winerror.h>

namespace {

// 0 until the thread sets one: the user's default locale.
thread_local LCID threadLocale = 0;

}  // namespace

LCID GetThreadLocale() { return threadLocale != 0 ? threadLocale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID locale) {
  if (locale == LOCALE_SYSTEM_DEFAULT) locale = GetSystemDefaultLCID();
  else if (locale == LOCALE_USER_DEFAULT) locale = GetUserDefaultLCID();
  // A locale is a language id (low 16 bits) and a sort id (4 bits above it).
  if ((locale & 0x3ff) == 0 || (locale >> 20) != 0) return plat::FailWith(ERROR_INVALID_PARAMETER);
  threadLocale = locale;
  return TRUE;
}
