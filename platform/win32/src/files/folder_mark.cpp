#include "files/folder_mark.h"

#include <sys/xattr.h>
#include <winerror.h>

#include <cerrno>

#include "files/file_common.h"

namespace plat::detail {
namespace {

constexpr const char* kMarkName = "user.ptx.readonly";

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

bool HasReadOnlyMark(int fd, const char* host) {
  const ssize_t size = *host == '\0' ? ::fgetxattr(fd, kMarkName, nullptr, 0) : ::getxattr(host, kMarkName, nullptr, 0);
  return size >= 0;
}

DWORD MarkFolderReadOnly(const std::filesystem::path& host, mode_t mode, bool readOnly) {
  if (readOnly) {
    if (::setxattr(host.c_str(), kMarkName, "1", 1, 0) == 0) return ERROR_SUCCESS;
    return Unsupported(errno) ? SetHostReadOnly(host, mode, true) : ErrorFromErrno(errno, host);
  }
  if (::removexattr(host.c_str(), kMarkName) != 0 && errno != ENODATA && !Unsupported(errno))
    return ErrorFromErrno(errno, host);
  return SetHostReadOnly(host, mode, false);
}

}  // namespace plat::detail
