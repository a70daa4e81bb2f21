// A process known by its id and its start time: its id alone could name another process
// once the system gives the id of an ended process to a new one (records of the service
// database, names of local channels).
#pragma once

#include <win32/base/types.h>

#include <cstdint>
#include <optional>

namespace plat {

// A process: its id and when it started (clock ticks since the system booted; 0 when
// not known, as in records written before start times were kept).
struct ProcessMark {
  DWORD id = 0;
  std::uint64_t start = 0;
};

// This process.
ProcessMark ThisProcess();

// The process that now has id `id`; nothing when there is none.
std::optional<ProcessMark> MarkOf(DWORD id);

// Whether the marked process still runs: a process with its id exists and has not ended
// (one that ended and that its parent has not yet reaped has), and, when the mark has a
// start time, it started then.
bool StillRuns(const ProcessMark& process);

}  // namespace plat
