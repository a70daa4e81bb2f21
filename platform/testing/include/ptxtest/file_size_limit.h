// A full disk for tests of writes that must fail cleanly: while a FileSizeLimit lives, no
// file the process writes grows beyond the limit; the write fails (EFBIG) instead of the
// process being stopped by SIGXFSZ.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace ptxtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!active_) signal(SIGXFSZ, previous_);
  }
  ~FileSizeLimit() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit holds (a test asserts it before it writes).
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool active_ = false;
};

}  // namespace ptxtest
