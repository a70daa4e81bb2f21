// What a process of the machine uses now, as the system counts it: its threads, its open
// descriptors and its resident memory. Tests of servers bound what misbehaving peers can
// make a server hold with it.
#pragma once

#include <sys/types.h>

namespace ptxtest {

struct ProcessUse {
  long threads = 0;
  long descriptors = 0;
  long rssKb = 0;
};

// Zeros when the process is gone.
ProcessUse UseOf(pid_t pid);

}  // namespace ptxtest
