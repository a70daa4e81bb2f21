// What a test that runs something as another user must place where that user can reach
// it: a clone (and so the build, its programs and libraries) and the temporary folder (and
// so the machine root) may lie in a folder only its owner may enter, as `mktemp -d` makes
// it.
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

// Whether this test may act as `user` (and the group of the same number) on the machine
// root, by a forked child that becomes the user or a program it starts as the user (placed
// by PlaceProgramFor): every such test asks here first and skips with the reason given.
// Opens the root and its "platform" folder (where the channels lie), made when missing, to
// every user to enter and read, as a root in a shared folder is: what the user may do there
// is then up to the root's own folders and channels. Nothing when the test may go on; else
// why not: it runs as no superuser (only one may become another user), or the user still
// cannot reach the root (a folder it lies in is closed to the user).
std::optional<std::string> CannotActAs(uid_t user);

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
