// The machine's local zone as the time conversions of the platform see it.
#pragma once

#include <win32/base/types.h>

#include <cstdint>

namespace plat {

struct LocalOffset {
  LONG bias;      // minutes; UTC = local time + bias
  bool daylight;  // daylight saving time is in force
};

// The offset in force at a UTC time (FILETIME ticks): the zone of the configuration
// record, else the host's own.
LocalOffset MachineOffsetAt(std::int64_t utcTicks);

}  // namespace plat
