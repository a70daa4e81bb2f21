// Exclusive locks on host files, which order writers across the processes of a machine
// root (not the threads of one process).
#pragma once

#include <win32/base/unique_fd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plat::detail {

// Takes an exclusive lock on the whole file, waiting for it; a wait cut short by a
// signal is taken up again. False when the lock cannot be had.
inline bool LockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Holds the exclusive lock of a lock file (made, with its folder, when missing) for its
// life. Not held when the file cannot be opened or locked: a writer must then write
// nothing, or it could undo another's write. Only the file's owner may open it: a lock
// can be held through a descriptor opened for reading, and another user holding it
// would stop every writer.
class HostFileLock {
 public:
  explicit HostFileLock(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd_.valid() && !LockExclusive(fd_.get())) fd_.reset();
  }
  bool Held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace plat::detail
