// Folders below the machine root in which only their owner may make names (the local
// channels, the named kernel objects shared by the machine's processes): another user
// who could plant a name there could stand in for a server or an object.
#pragma once

#include <win32/base/unique_fd.h>

#include <sys/types.h>

#include <filesystem>

namespace plat::detail {

// Makes `path` (and its parents) when missing; a folder made here gets `mode`, whatever
// the process's file mode mask.
void MakeFolder(const std::filesystem::path& path, mode_t mode);

// Whether the open `folder` is a folder that only this process's user (or the
// superuser) owns and that nobody else may write.
bool IsOwnedFolder(int folder);

// Holds the folder's lock file (".lock"), which orders the processes that change names
// in it (one at a time); only the folder's owner may open it. Not held when it cannot be
// had.
class FolderLock {
 public:
  explicit FolderLock(int folder);
  bool Held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace plat::detail
