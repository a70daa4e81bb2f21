// Descriptors that a forked child does not keep: the ends of local channels. A child that
// kept its parent's listener could accept connections meant for the parent (and answer
// in its name), and one that kept a connection would hide its end from the peer.
#pragma once

#include <functional>

#include <sys/types.h>

namespace plat::detail {

// Owns one host descriptor that every process forked from its owner closes at once (the
// system has no close-on-fork flag: a fork handler does it).
class ForkClosedFd {
 public:
  ForkClosedFd() = default;
  // Runs `open` (socket, accept4, open ...) so that no fork can come between the
  // descriptor's making and its registration; invalid when `open` returns -1 (errno
  // kept).
  static ForkClosedFd Open(const std::function<int()>& open);

  ForkClosedFd(ForkClosedFd&& other) noexcept;
  ForkClosedFd& operator=(ForkClosedFd&& other) noexcept;
  ForkClosedFd(const ForkClosedFd&) = delete;
  ForkClosedFd& operator=(const ForkClosedFd&) = delete;
  ~ForkClosedFd() { Reset(); }

  // The descriptor; -1 when there is none, and in a forked child, where it was closed
  // (and its number may name another file by now).
  int Get() const;
  bool Valid() const { return Get() >= 0; }
  // Closes the descriptor (only in the process that owns it).
  void Reset();

 private:
  int fd_ = -1;
  pid_t owner_ = 0;
};

}  // namespace plat::detail
