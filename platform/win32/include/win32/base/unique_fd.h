// The owner of one host file descriptor or socket (see unique_owner.h).
#pragma once

#include <win32/base/unique_owner.h>

#include <unistd.h>

namespace plat {

struct HostDescriptorTraits {
  using Value = int;
  static int Invalid() { return -1; }
  static bool Holds(int fd) { return fd >= 0; }
  static bool Close(int fd) { return ::close(fd) == 0; }
};

using UniqueFd = UniqueOwner<HostDescriptorTraits>;

}  // namespace plat
