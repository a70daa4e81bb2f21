// The runtime library's local-time conversions, on the machine's local zone (the zone of
// its configuration record, win32/threads/time.h), never the host process's TZ.
//
// Times are seconds since 1970-01-01 00:00 UTC (`__time64_t`, 64 bits here as at home);
// the runtime's range is 0 to 3000-12-31 23:59:59 UTC. `mktime` at home is the inline
// name of `_mktime64`; product code calls `_mktime64`, as the C library of this host keeps
// `mktime` for the host's zone.
#pragma once

#include <win32/text/wstring.h>

#include <cstdint>
#include <ctime>

using __time64_t = std::int64_t;

// Local calendar fields of a time. EINVAL with every field -1 for a time outside the
// runtime's range; EINVAL for a null `local` or `time`.
errno_t _localtime64_s(std::tm* local, const __time64_t* time);
errno_t localtime_s(std::tm* local, const __time64_t* time);

// The time of local calendar fields: fields out of their ranges carry into the next
// (45 minutes past 23:30 is 00:15 of the next day), tm_isdst is ignored and every field is
// written back normalised, with tm_wday, tm_yday and tm_isdst. -1, fields untouched, for a
// time outside the runtime's range or a null `local`.
__time64_t _mktime64(std::tm* local);
