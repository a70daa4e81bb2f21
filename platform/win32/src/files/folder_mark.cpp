#include "files/folder_mark.h"

#include <sys/xattr.h>
#include <winerror.h>

#include <cerrno>

namespace plat::detail {
namespace {

constexpr const char* kMarkName = "user.ptx.readonly";

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

bool HasReadOnlyMark(int fd, const char* host) {
  const ssize_t size = *host == '\0' ? ::fgetxattr(fd, kMarkName, nullptr, 0) : ::getxattr(host, kMarkName, nullptr, 0);
  return size >= 0;
}

DWORD MarkFolderReadOnly(const std::filesystem::path& host, const FileInfo& folder, bool readOnly) {
  // Changing the mark needs the right to write in the folder: a folder the host keeps its
  // owner from writing in is read-only already, and gets that right back first when cleared.
  if (readOnly) {
    if (folder.IsReadOnly() || ::setxattr(host.c_str(), kMarkName, "1", 1, 0) == 0) return ERROR_SUCCESS;
    return Unsupported(errno) ? SetHostReadOnly(host, folder.mode, true) : ErrorFromErrno(errno, host);
  }
  if (const DWORD error = SetHostReadOnly(host, folder.mode, false); error != ERROR_SUCCESS) return error;
  if (!folder.readOnlyMark || ::removexattr(host.c_str(), kMarkName) == 0 || errno == ENODATA) return ERROR_SUCCESS;
  return ErrorFromErrno(errno, host);
}

}  // namespace plat::detail
