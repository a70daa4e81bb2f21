// The remoting tests' peer program run as a child process on the test's machine root,
// its output collected; killed and reaped however the test ends.
#pragma once

#include <ptxtest/other_user.h>
#include <ptxtest/program_process.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace remotingtest {

class PeerProcess : public ptxtest::ProgramProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args);
  // Runs `program`, a copy of the peer program, in its place.
  PeerProcess(const std::filesystem::path& program, std::vector<std::string> args);
  // Runs as `user` (and the group of the same number) the program placed for it.
  PeerProcess(std::vector<std::string> args, uid_t user, const ptxtest::ProgramForUser& placed);

  // The peer program where `user` can run it (below the machine root when the build lies
  // out of its reach).
  static ptxtest::ProgramForUser PlaceFor(uid_t user);
};

}  // namespace remotingtest
