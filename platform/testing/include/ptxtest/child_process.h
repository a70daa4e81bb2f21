// Child processes for tests: a forked child that runs a body and tells its parent words,
// ended and reaped however the test ends, and never outliving the test's process.
#pragma once

#include <ptxtest/patience.h>
#include <win32/base/types.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ptxtest {

// A child process that runs `body`. The child tells the parent words through its link
// and ends at once (without cleaning up, as a crash would) when its body returns. The
// parent ends it with End or by destroying the object (a failed assertion included): the
// child is killed and reaped, never waited for. A child also dies with the thread that
// made it (so make it on the test's own thread), whatever ends the test's process.
class ChildProcess {
 public:
  class Link {
   public:
    void Tell(DWORD word) const;
    // Waits until the parent says go (or ends the child).
    void AwaitGo() const;
    // Whether the parent says go (or ends the child) within `patience`: for a child that
    // works between looks without a thread of its own (a thread a forked child starts may
    // get the id of one of its parent's, which ThreadSanitizer does not survive).
    bool GoWithin(std::chrono::milliseconds patience) const;
    // Tells the parent it may look (word 0), then waits until the parent ends it.
    [[noreturn]] void Ready() const;

   private:
    friend class ChildProcess;
    explicit Link(int socket) : socket_(socket) {}
    int socket_;
  };

  explicit ChildProcess(const std::function<void(const Link&)>& body);
  ~ChildProcess() { End(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next word the child told; nothing when it ended first or told nothing within
  // kPatience.
  std::optional<DWORD> Next() const;
  void Go() const;
  // Whether the child told that it is ready.
  bool WaitReady() const { return Next() == DWORD{0}; }
  DWORD Id() const { return static_cast<DWORD>(pid_); }
  // Waits up to kPatience until the child has ended by itself; it is left unreaped (as a
  // process that ended and whose parent has not yet looked) until End.
  bool AwaitExit() const;
  // The child's exit code once it has ended by itself (as AwaitExit, so within
  // kPatience); nothing when it still runs then or was ended by a signal.
  std::optional<int> ExitCode() const;
  // Kills the child (if it still runs) and reaps it.
  void End();

 private:
  int socket_ = -1;
  pid_t pid_ = -1;
};

// In a child: runs as `uid` and `gid` from now on, without supplementary groups, and
// still dies with its parent. False when the system refuses.
bool BecomeUser(uid_t uid, gid_t gid);

}  // namespace ptxtest
