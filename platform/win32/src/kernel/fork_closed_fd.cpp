/*
 * Keeps a process-wide list of descriptors that a fork handler closes in every child. Open lists a
 * descriptor under the same lock that BeforeFork takes, and Reset removes it under that lock, so
 * the list a child sees matches what it inherited. The pid recorded at Open is what makes Get
 * return -1 in a child.
 */
#include "kernel/fork_closed_fd.h"

#include <win32/base/no_destructor.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace plat::detail {
namespace {

// The descriptors to close in a forked child. The fork handlers hold the lock across the
// fork, so a child never sees the list half changed.
struct ForkRegistry {
  std::mutex lock;
  std::vector<int> descriptors;
};

ForkRegistry& Registered() {
  static NoDestructor<ForkRegistry> registry;
  return registry.get();
}

void BeforeFork() { Registered().lock.lock(); }
void InParent() { Registered().lock.unlock(); }
void InChild() {
  ForkRegistry& registry = Registered();
  for (const int fd : registry.descriptors) ::close(fd);
  // None of the listed descriptors are open in the child now, so its list starts empty.
  registry.descriptors.clear();
  // BeforeFork took this lock in the parent; the child's copy still holds it and is unlocked here.
  registry.lock.unlock();
}

void InstallForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(&BeforeFork, &InParent, &InChild); });
}

}  // namespace

ForkClosedFd ForkClosedFd::Open(const std::function<int()>& open) {
  InstallForkHandlers();
  ForkRegistry& registry = Registered();
  ForkClosedFd owned;
  // The lock is held around open, so a fork in another thread cannot fall between making the
  // descriptor and listing it.
  std::lock_guard guard(registry.lock);
  const int fd = open();
  if (fd < 0) return owned;
  const int saved = errno;
  registry.descriptors.push_back(fd);
  errno = saved;
  owned.fd_ = fd;
  owned.owner_ = ::getpid();
  return owned;
}

ForkClosedFd::ForkClosedFd(ForkClosedFd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owner_(std::exchange(other.owner_, 0)) {}

ForkClosedFd& ForkClosedFd::operator=(ForkClosedFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    owner_ = std::exchange(other.owner_, 0);
  }
  return *this;
}

int ForkClosedFd::Get() const { return fd_ >= 0 && owner_ == ::getpid() ? fd_ : -1; }

void ForkClosedFd::Reset() {
  if (const int fd = Get(); fd >= 0) {
    ForkRegistry& registry = Registered();
    std::lock_guard guard(registry.lock);
    // The descriptor is erased before it is closed, and under the lock, so a later fork never
    // closes a number this process has reused.
    std::erase(registry.descriptors, fd);
    ::close(fd);
  }
  fd_ = -1;
  owner_ = 0;
}

}  // namespace plat::detail
