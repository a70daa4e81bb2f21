// Which program a process runs, told by the file itself (its device and inode), whatever
// the path it was reached by: a program is known by the file that was started, and a
// process of another program is never taken for it because its path reads alike.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace plat {

// A file as the system knows it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file at `hostPath` (links followed); nothing when it cannot be looked at.
std::optional<FileId> FileIdOf(const std::string& hostPath);

// The program file the process `process` runs (/proc/<pid>/exe); nothing when it has
// ended or this process may not look (a process of another user).
std::optional<FileId> ProgramFileId(pid_t process);

}  // namespace plat
