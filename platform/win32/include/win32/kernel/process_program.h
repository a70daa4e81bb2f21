// Which program a process runs, told by the file itself (its device and inode), whatever
// the path it was started by: how a channel tells a registered program of the machine
// root from any other program of the same user.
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

// The file at `hostPath`; nothing when there is none (or it cannot be looked at).
std::optional<FileId> FileIdOf(const std::string& hostPath);

// The program file that `process` runs; nothing when the process is gone or cannot be
// looked at.
std::optional<FileId> ProgramFileId(pid_t process);

}  // namespace plat
