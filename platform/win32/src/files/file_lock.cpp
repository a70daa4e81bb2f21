// Byte-range locks of file handles: open-file-description locks of the host, which
// belong to one handle (not to its process, as classic record locks do), conflict
// between handles of one process as between processes, and go when the handle closes.
#include <win32/files/file.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include "files/file_common.h"
#include "files/file_object.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace {

using plat::detail::FileOfHandle;

BOOL SetLock(HANDLE handle, short type, bool wait, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (overlapped == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const std::uint64_t offset = std::uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset;
  const std::uint64_t length = std::uint64_t{bytesHigh} << 32 | bytesLow;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kLargest) return plat::FailWith(ERROR_INVALID_PARAMETER);
  if (length == 0) return TRUE;  // an empty range locks nothing
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A range that reaches past the largest host offset runs to the end of every file.
  lock.l_len = length > kLargest - offset ? 0 : static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(file->Fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return TRUE;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return plat::FailWith(ERROR_LOCK_VIOLATION);
    if (errno == EBADF) return plat::FailWith(ERROR_ACCESS_DENIED);
    return plat::FailWith(plat::detail::ErrorFromErrno(errno, file->Host()));
  }
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
  return SetLock(file, type, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, bytesLow, bytesHigh, overlapped);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  return SetLock(file, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}
