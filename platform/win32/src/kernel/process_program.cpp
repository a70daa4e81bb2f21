/*
 * Identifies a file by device and inode from stat; a process's program is its /proc exe link,
 * which stat follows.
 */
#include <win32/kernel/process_program.h>

#include <sys/stat.h>

namespace plat {

std::optional<FileId> FileIdOf(const std::string& hostPath) {
  struct stat status{};
  if (::stat(hostPath.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> ProgramFileId(pid_t process) {
  return FileIdOf("/proc/" + std::to_string(process) + "/exe");
}

}  // namespace plat
