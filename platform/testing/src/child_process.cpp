#include <ptxtest/child_process.h>

#include <ptxtest/process_use.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ptxtest {
namespace {

// Kills this process when the thread that forked it ends (its parent's process included);
// false when the parent has already gone.
bool DieWithParent(pid_t parent) { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent; }

}  // namespace

void ChildProcess::Link::Tell(DWORD word) const {
  if (::send(socket_, &word, sizeof word, MSG_NOSIGNAL) != sizeof word) _exit(2);
}

void ChildProcess::Link::AwaitGo() const {
  char go;
  static_cast<void>(::recv(socket_, &go, 1, 0));
}

bool ChildProcess::Link::GoWithin(std::chrono::milliseconds patience) const {
  pollfd link{socket_, POLLIN, 0};
  if (::poll(&link, 1, static_cast<int>(patience.count())) <= 0) return false;
  AwaitGo();
  return true;
}

void ChildProcess::Link::Ready() const {
  Tell(0);
  AwaitGo();
  _exit(0);
}

ChildProcess::ChildProcess(const std::function<void(const Link&)>& body) {
  int ends[2] = {-1, -1};
  // Packets: a word arrives whole or not at all.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  const pid_t parent = ::getpid();
  // The child gets a copy of every lock as it stands, and nobody to let go of one that
  // another thread holds (the sanitizers' own tables among them): the fork waits, a little,
  // until the other threads are in their waits.
  AwaitOtherThreadsSleep();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ends[0]);
    if (!DieWithParent(parent)) _exit(3);
    try {
      body(Link(ends[1]));
    } catch (...) {
      _exit(4);  // never back into the test's code
    }
    _exit(1);
  }
  EXPECT_GT(pid_, 0) << "fork failed";
  ::close(ends[1]);
  socket_ = ends[0];
}

std::optional<DWORD> ChildProcess::Next() const {
  DWORD word = 0;
  ssize_t received = -1;
  const bool ended = Eventually([&] {
    received = ::recv(socket_, &word, sizeof word, MSG_DONTWAIT);
    return received >= 0 || (errno != EAGAIN && errno != EINTR);
  });
  if (!ended || received != sizeof word) return std::nullopt;
  return word;
}

void ChildProcess::Go() const {
  const char byte = 1;
  EXPECT_EQ(::send(socket_, &byte, 1, MSG_NOSIGNAL), 1);
}

bool ChildProcess::AwaitExit() const {
  return pid_ > 0 && Eventually([this] {
           siginfo_t info{};
           return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
         });
}

std::optional<int> ChildProcess::ExitCode() const {
  if (!AwaitExit()) return std::nullopt;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_code != CLD_EXITED)
    return std::nullopt;
  return info.si_status;
}

void ChildProcess::End() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    EXPECT_TRUE(Eventually([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) << "child " << pid_ << " lives on";
    pid_ = -1;
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool BecomeUser(uid_t uid, gid_t gid) {
  const pid_t parent = ::getppid();
  // Changing the user clears the signal that ends the child with its parent: set again.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && DieWithParent(parent);
}

}  // namespace ptxtest
