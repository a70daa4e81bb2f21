// The remoting tests' peer program run as a child process on the test's machine root,
// its output collected; killed and reaped however the test ends.
#pragma once

#include <ptxtest/program_process.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace remotingtest {

class PeerProcess : public ptxtest::ProgramProcess {
 public:
  // `user`: the peer runs as that user (and group of the same number).
  explicit PeerProcess(std::vector<std::string> args, std::optional<uid_t> user = std::nullopt);
};

}  // namespace remotingtest
