/*
 * MakeFolder creates a folder with an exact mode, IsOwnedFolder checks an open folder, and
 * FolderLock holds its exclusive lock file.
 */
#include "files/private_folder.h"

#include "files/host_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace plat::detail {

void MakeFolder(const std::filesystem::path& path, mode_t mode) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // chmod undoes the umask's narrowing, and only on a folder this call made.
  if (::mkdir(path.c_str(), mode) == 0) static_cast<void>(::chmod(path.c_str(), mode));
}

bool IsOwnedFolder(int folder) {
  struct stat status{};
  if (folder < 0 || ::fstat(folder, &status) != 0) return false;
  const bool owned = status.st_uid == ::geteuid() || status.st_uid == 0;
  return S_ISDIR(status.st_mode) && owned && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FolderLock::FolderLock(int folder)
    : fd_(::openat(folder, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  if (fd_.valid() && !LockExclusive(fd_.get())) fd_.reset();
}

}  // namespace plat::detail
