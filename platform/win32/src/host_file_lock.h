// Exclusive locks on host files, which order writers across the processes of a machine
// root (not the threads of one process).
#pragma once

#include <sys/file.h>

#include <cerrno>

namespace plat::detail {

// Takes an exclusive lock on the whole file, waiting for it; a wait cut short by a
// signal is taken up again. False when the lock cannot be had.
inline bool LockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace plat::detail
