/* Time of day in seconds and microseconds since 1970-01-01 UTC, and sleeping. */
#ifndef PTX_REPUTATION_SDK_DREL_TIME_H
#define PTX_REPUTATION_SDK_DREL_TIME_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_TimeVal {
  uint32_t seconds;
  uint32_t microseconds; /* below 1,000,000 */
} Drel_TimeVal;

typedef struct Drel_TimeZone {
  int32_t minutes_west; /* of UTC */
  int32_t dst_flag;     /* daylight saving time is in use in this zone */
} Drel_TimeZone;

/* The system time and the run time's time-zone settings; either output may be null. 0. */
int Drel_GetTimeOfDay(Drel_TimeVal *time, Drel_TimeZone *zone) DREL_NOTHROW;
/* (a - b) in microseconds; the seconds and the microseconds differ each as 32-bit signed. */
int64_t Drel_TimeDiffMicros(Drel_TimeVal a, Drel_TimeVal b) DREL_NOTHROW;
/* Adds a signed amount of microseconds and normalises (never below {0, 0}). */
void Drel_TimeAddMicros(Drel_TimeVal *time, int64_t microseconds) DREL_NOTHROW;
/* Suspends the calling thread. */
void Drel_Sleep(uint32_t milliseconds) DREL_NOTHROW;

DREL_END_DECLS

#endif
