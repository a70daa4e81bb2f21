// The remoting tests' peer program run as a child process on the test's machine root,
// its output collected; killed and reaped however the test ends.
#pragma once

#include <ptxtest/child_process.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace remotingtest {

class PeerProcess {
 public:
  // `user`: the peer runs as that user (and group of the same number).
  explicit PeerProcess(std::vector<std::string> args, std::optional<uid_t> user = std::nullopt);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Whether the output holds the line `line` within kPatience.
  bool Says(const std::string& line);
  const std::string& Output();
  // Kills the peer and reaps it.
  void Kill() { child_.reset(); }

 private:
  void Read();

  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  int output_ = -1;
  std::string text_;
  std::optional<ptxtest::ChildProcess> child_;
};

}  // namespace remotingtest
