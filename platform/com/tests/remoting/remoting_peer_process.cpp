#include "remoting_peer_process.h"

#include <ptxtest/build_file.h>
#include <ptxtest/patience.h>
#include <win32/files/machine.h>

#include <fcntl.h>
#include <unistd.h>

namespace remotingtest {

PeerProcess::PeerProcess(std::vector<std::string> args, std::optional<uid_t> user) : args_(std::move(args)) {
  args_.insert(args_.begin(), ptxtest::BuildFile(PTX_COM_REMOTING_PEER).string());
  for (auto& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  env_ = {"PTX_ROOT=" + plat::MachineRoot().string()};
  for (char** name = environ; *name != nullptr; ++name)
    if (!std::string_view(*name).starts_with("PTX_ROOT=")) env_.emplace_back(*name);
  for (auto& entry : env_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  output_ = ends[0];
  // Only what is safe after a fork of a threaded process: descriptors and exec.
  child_.emplace([&](const ptxtest::ChildProcess::Link&) {
    if (user && !ptxtest::BecomeUser(*user, *user)) return;
    ::dup2(ends[1], STDOUT_FILENO);
    ::execve(argv_[0], argv_.data(), envp_.data());
  });
  ::close(ends[1]);
  ::fcntl(output_, F_SETFL, O_NONBLOCK);
}

PeerProcess::~PeerProcess() {
  child_.reset();
  if (output_ >= 0) ::close(output_);
}

void PeerProcess::Read() {
  char buffer[4096];
  for (ssize_t got; output_ >= 0 && (got = ::read(output_, buffer, sizeof buffer)) > 0;)
    text_.append(buffer, static_cast<size_t>(got));
}

bool PeerProcess::Says(const std::string& line) {
  return ptxtest::Eventually([&] {
    Read();
    return ("\n" + text_).find("\n" + line + "\n") != std::string::npos;
  });
}

const std::string& PeerProcess::Output() {
  Read();
  return text_;
}

}  // namespace remotingtest
