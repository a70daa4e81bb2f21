// Locale identifiers, the machine's default locales and the calling thread's locale.
//
// The machine's configuration record names the user's default locale ("locale.user") and
// the system's ("locale.system") as LCIDs, decimal or 0x hexadecimal; either is US
// English (1033, 0x0409) when unset or when it names a locale whose dates the platform
// cannot write. Dates and times are written in the forms of US English (1033), British
// English (2057), German (1031) and the invariant locale (127); texts and numbers are
// formatted as US English formats them whatever the locale. A thread's locale is kept as
// at home: a thread starts with the user's default locale, SetThreadLocale changes it for
// that thread only and GetThreadLocale gives it back. The pseudo locales
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT stand for the machine's two defaults,
// LOCALE_NEUTRAL, where a date is written, for the user's.
#pragma once

#include <win32/base/types.h>
#include <win32/threads/time.h>

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();

// The calling thread's locale (never one of the pseudo locales).
LCID GetThreadLocale();
// FALSE with ERROR_INVALID_PARAMETER for a locale whose primary language is 0 (the neutral
// locales) or that has bits above the sort-id part; the pseudo locales resolve first.
BOOL SetThreadLocale(LCID locale);

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

// A date as the locale writes it: with a picture (`format`: d dd ddd dddd, M MM MMM MMMM,
// y yy yyyy, text in single quotes; names in the locale's language) and no flags, else in
// the locale's short form (1033 "M/d/yyyy", 2057 "dd/MM/yyyy", 1031 "dd.MM.yyyy"; also for
// flags 0) or long form (DATE_LONGDATE, 1033 "dddd, MMMM d, yyyy"). A null `date` is the
// local time now. Returns the characters written with the terminator; with `size` 0 the
// size needed. 0 on failure: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS (flags beside
// a picture, or both forms), ERROR_INVALID_PARAMETER (a date that is not one, a negative
// size, a locale whose dates the platform cannot write).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size);
// A time of day likewise: pictures h hh H HH m mm s ss t tt; the locale's form (1033
// "h:mm:ss tt", 2057 and 1031 "HH:mm:ss"), its short form with TIME_NOSECONDS ("h:mm tt",
// "HH:mm"), the hours alone with TIME_NOMINUTESORSECONDS ("h tt"), the marker left out with
// TIME_NOTIMEMARKER, and hours 0 to 23 without a marker with TIME_FORCE24HOURFORMAT (these
// two also apply to a picture).
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size);
