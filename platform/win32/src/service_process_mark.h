// Which process a record of the service database names: its id alone could name another
// process once the system gives the id of an ended process to a new one.
#pragma once

#include <win32/types.h>

#include <cstdint>

namespace plat::svc {

// A process as the database records it: its id and when it started (clock ticks since
// the system booted; 0 in records written before start times were kept).
struct ProcessMark {
  DWORD id = 0;
  std::uint64_t start = 0;
};

// This process.
ProcessMark ThisProcess();

// Whether the marked process still runs: a process with its id exists and has not ended
// (one that ended and that its parent has not yet reaped has), and, when the mark has a
// start time, it started then.
bool StillRuns(const ProcessMark& process);

}  // namespace plat::svc
