// Calendar time, the local time zone, tick counts and OLE automation dates.
//
// Every reading goes through the platform clock (win32/threads/clock.h), so a test's fake clock
// moves them all. The local zone comes from the machine's configuration record:
// "timezone_bias_minutes" (UTC = local time + bias, as at home; a fixed zone without
// daylight saving) and "timezone_name". Without a configured bias the host's own local
// zone is used, daylight saving included.
#pragma once

#include <win32/threads/filetime.h>
#include <win32/base/types.h>

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; UTC = local time + bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // when daylight time ends (wMonth 0: no daylight saving)
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // when daylight time starts
  LONG DaylightBias;
};
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2
#define TIME_ZONE_ID_INVALID (static_cast<DWORD>(0xFFFFFFFF))

void GetSystemTimeAsFileTime(LPFILETIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);

// Valid file times are below 2^63 (year 30828); calendar fields are checked as at home
// (year 1601 to 30827, real days of the month, wDayOfWeek ignored on input).
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

// Shift by the zone's current bias, as at home (not the bias in force at that time).
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

// UTC to the local time of a zone (null: the machine's zone) with the bias in force at
// that time.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime);

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone);

// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// Milliseconds of platform uptime (the 32-bit count wraps after 49.7 days).
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Interrupt time in 100 ns units, without the time the machine spent asleep: here the
// platform's monotonic clock.
BOOL QueryUnbiasedInterruptTime(PULONGLONG unbiasedTime);

// A 10 MHz counter.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- OLE automation dates ----------------------------------------------------------
// Days since 1899-12-30; the fraction is the time of day, counted away from zero for
// dates before 1899-12-30 (-1.25 is 1899-12-29 06:00). Years 100 to 9999.
using DATE = double;

// Milliseconds are ignored, as at home.
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DATE* variantTime);
// Rounds to the nearest second; wMilliseconds is 0.
INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME systemTime);
