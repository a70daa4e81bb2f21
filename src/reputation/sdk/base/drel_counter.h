/* The high-resolution counter: instants as counter readings, durations in microseconds. The
   counter runs on the platform's monotonic clock. */
#ifndef PTX_REPUTATION_SDK_DREL_COUNTER_H
#define PTX_REPUTATION_SDK_DREL_COUNTER_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* The current reading; -1 when the counter cannot be read or reads 0. */
int64_t Drel_CounterNow(void) DREL_NOTHROW;
/* Counts per second. */
int64_t Drel_CounterFrequency(void) DREL_NOTHROW;
/* Moves a reading by a signed amount of microseconds: amounts of at least one second in
   magnitude at whole-second resolution (the microseconds below the second are dropped),
   smaller ones exactly. Readings wrap rather than overflow. 1, or 0 for a null reading. */
int Drel_CounterAddMicros(int64_t *reading, int64_t microseconds) DREL_NOTHROW;
/* (a - b) in microseconds, truncated toward zero. */
int64_t Drel_CounterDiffMicros(int64_t a, int64_t b) DREL_NOTHROW;

DREL_END_DECLS

#endif
