// The pipes of a process: one I/O thread that waits with epoll on every listening name and
// every connected pipe end, and the names the process serves. Private to the pipes.
#pragma once

#include "kernel/fork_closed_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace plat::detail {

class ServedPipe;

// What the I/O thread watches: a served name's listener, a connected pipe end.
class Watched {
 public:
  virtual ~Watched() = default;
  // The watched descriptor became ready (epoll events); on the I/O thread, with the
  // service's lock held.
  virtual void ReadyLocked(std::uint32_t events) = 0;
};

class PipeService {
 public:
  // The service of the calling process, its thread started on first use; null when the
  // system gives no thread or descriptor for it. A forked child gets a service of its
  // own: its parent's I/O thread does not run there.
  static std::shared_ptr<PipeService> Current();

  PipeService(const PipeService&) = delete;
  PipeService& operator=(const PipeService&) = delete;

  // Guards everything of the process's pipes: the names, the ends, their operations.
  std::mutex& Lock() { return lock_; }
  // Whether the calling process is the one the service belongs to (a forked child holds
  // copies of its parent's pipe objects, which it must leave alone).
  bool OwnedHere() const;

  // Watches `fd` for `events` (edge-triggered) for `watched` until Forget; the key, or
  // nothing when the system refuses.
  std::optional<std::uint64_t> WatchLocked(int fd, std::uint32_t events, Watched& watched);
  // Enters `watched` under a new key without watching anything yet: ArmLocked watches its
  // descriptor for one readiness at a time.
  std::uint64_t EnterLocked(Watched& watched);
  // Watches the descriptor of `key` for `events` (level-triggered) until they are
  // reported once; `first`: it was never armed. False when the system refuses.
  bool ArmLocked(std::uint64_t key, int fd, std::uint32_t events, bool first);
  void ForgetLocked(std::uint64_t key, int fd);

  // The names this process serves, by their channel's place (ServedPipe::PlaceOf).
  std::map<std::string, ServedPipe*>& NamesLocked() { return names_; }

 private:
  PipeService() = default;
  bool Start();
  void Run();
  static void BeforeFork();
  static void AfterForkInParent();

  std::mutex lock_;
  pid_t owner_ = 0;
  ForkClosedFd epoll_;
  std::uint64_t nextKey_ = 1;
  std::unordered_map<std::uint64_t, Watched*> watched_;
  std::map<std::string, ServedPipe*> names_;
};

}  // namespace plat::detail
