// Locale identifiers and the calling thread's locale.
//
// Every locale is US English here (texts, numbers and dates are formatted as 0x0409
// formats them), but a thread's locale is kept as at home: a thread starts with the
// user's default locale, SetThreadLocale changes it for that thread only and
// GetThreadLocale gives it back. The pseudo locales LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT stand for the machine's default, 0x0409.
#pragma once

#include <win32/base/types.h>

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f

// The calling thread's locale (never one of the pseudo locales).
LCID GetThreadLocale();
// FALSE with ERROR_INVALID_PARAMETER for a locale whose primary language is 0 (the neutral
// locales) or that has bits above the sort-id part; the pseudo locales resolve first.
BOOL SetThreadLocale(LCID locale);
