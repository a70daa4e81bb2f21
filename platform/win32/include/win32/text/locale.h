// Locale identifiers and the calling thread's locale.
//
// Every locale is US English here (texts, numbers and dates are formatted as 0x0409
// formats them), but a thread's locale is kept as at home: a thread starts with the
// user's default locale, SetThreadLocale changes it for that thread only and
// GetThreadLocale gives it back. The pseudo locales LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT stand for the machine's default, 0x0409.
#pragma once

#include <win32/base/types.h>
#include <win32/threads/time.h>

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f
// A flag of the calls that take a locale: its defaults, not the user's changes to them.
#define LOCALE_NOUSEROVERRIDE 0x80000000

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
// y yy yyyy, text in single quotes) and no flags, else in the locale's short form
// ("M/d/yyyy", also for flags 0) or long form (DATE_LONGDATE, "dddd, MMMM d, yyyy"). A
// null `date` is the local time now. Returns the characters written with the terminator;
// with `size` 0 the size needed. 0 on failure: ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_FLAGS (flags beside a picture, or both forms), ERROR_INVALID_PARAMETER
// (a date that is not one, a negative size).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size);
// A time of day likewise: pictures h hh H HH m mm s ss t tt; the locale's form
// "h:mm:ss tt", "h:mm tt" with TIME_NOSECONDS, "h tt" with TIME_NOMINUTESORSECONDS, the
// marker left out with TIME_NOTIMEMARKER and hours 0 to 23 with TIME_FORCE24HOURFORMAT
// (these two also apply to a picture).
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size);
