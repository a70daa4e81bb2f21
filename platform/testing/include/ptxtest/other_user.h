// What a test that runs something as another user must place where that user can reach
// it: a clone (and so the build, its programs and libraries) may lie in a folder only its
// owner may enter, as `mktemp -d` makes it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ptxtest {

// Why `user` (and group `group`) cannot reach `path`: the first folder on the way it may
// not enter, or the file itself it may not read; nothing when it can.
std::optional<std::string> UnreachableBy(const std::filesystem::path& path, uid_t user, gid_t group);

// A program another user can run.
struct ProgramForUser {
  std::filesystem::path program;
  // "LD_LIBRARY_PATH=..." when the libraries it loads were copied.
  std::vector<std::string> environment;
  // Why none could be placed (the test skips with it); empty on success.
  std::string unreachable;
};

// `program` itself when `user` can reach it and every library of this process it cannot
// (the build's own, the program loads the same ones); else a copy in `folder` (made and
// opened to everyone), those libraries in its "lib" folder. Fails when `folder` itself
// cannot be reached.
ProgramForUser PlaceProgramFor(uid_t user, gid_t group, const std::filesystem::path& program,
                               const std::filesystem::path& folder);

}  // namespace ptxtest
