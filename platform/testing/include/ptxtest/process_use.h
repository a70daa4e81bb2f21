// What a process of the machine uses now, as the system counts it: its threads, its open
// descriptors, its resident memory, its state and the processor time it has used. Tests of servers bound what misbehaving peers can
// make a server hold with it.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace ptxtest {

struct ProcessUse {
  long threads = 0;
  long descriptors = 0;
  long rssKb = 0;
  char state = '?';    // as ps shows it: 'R' running, 'S' sleeping, 'Z' ended, not yet reaped
  long cpuTicks = 0;   // user and system time, in clock ticks
};

// Zeros when the process is gone.
ProcessUse UseOf(pid_t pid);

// Stops `pid` (SIGSTOP) and waits, within kPatience, until each of its threads has stopped:
// kill() returns before the stop takes hold, which each thread does only as it next leaves
// the kernel, and on a busy machine a thread may run on for milliseconds - long enough to
// take and answer a request sent after the stop. False when the process did not stop.
bool StopProcess(pid_t pid);

// The state of the thread `thread` of this process ('S' when it sleeps, as ProcessUse::state);
// '?' when it is gone.
char ThreadStateOf(pid_t thread);

// Whether every thread of this process but the calling one sleeps now: what a test that
// moves a fake clock waits for between two steps, so that a loaded machine's slowness in
// running what a step woke does not become time that passed.
bool OtherThreadsSleep();
// Waits until OtherThreadsSleep, at most `bound`; whether they did. A test calls it before
// moving a fake clock: a thread that has read the clock but not yet begun its timed wait
// would otherwise start that wait only after the step, and wait a step too long.
bool AwaitOtherThreadsSleep(std::chrono::milliseconds bound = std::chrono::milliseconds(250));

}  // namespace ptxtest
