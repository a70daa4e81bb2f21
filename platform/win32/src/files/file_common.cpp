/*
 * Shared file helpers: they resolve Windows paths to host paths, read host metadata through statx
 * into FileInfo, convert between host times and FILETIME ticks, and map errno values to Windows
 * error codes. ResolveFilePath turns text into a full Windows path plus its host path;
 * ResolveExisting adds the metadata, and ResolveExistingOrLink also accepts a symbolic link whose
 * target is missing. On failure the resolvers set the last error and return nullopt, so callers
 * only check the optional.
 */
#include "files/file_common.h"

#include "files/folder_mark.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <win32/threads/clock.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/path.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <cerrno>

namespace plat::detail {
namespace {

// Seconds and nanoseconds become 100 ns ticks since the Unix epoch, then are shifted to the
// FILETIME epoch, and times before that epoch clamp to 0. For example, 1 s and 500 ns give
// 10,000,005 ticks past kUnixEpochTicks.
FILETIME FileTimeOf(const struct statx_timestamp& stamp) {
  const std::int64_t ticks = stamp.tv_sec * 10'000'000LL + stamp.tv_nsec / 100;
  const std::uint64_t value = ticks < -static_cast<std::int64_t>(kUnixEpochTicks) ? 0 : kUnixEpochTicks + ticks;
  return FILETIME{Low32(value), High32(value)};
}

std::optional<FileInfo> InfoOf(int dirFd, const char* path, int flags, int* error) {
  struct statx sx {};
  if (statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  FileInfo info;
  info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.inode = sx.stx_ino;
  info.mode = sx.stx_mode;
  info.size = sx.stx_size;
  info.access = FileTimeOf(sx.stx_atime);
  info.write = FileTimeOf(sx.stx_mtime);
  // Without a birth time, the creation time falls back to the last write time.
  info.creation = (sx.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(sx.stx_btime) : info.write;
  // Only folders are checked for a read-only mark.
  if (info.IsDirectory()) info.readOnlyMark = HasReadOnlyMark(dirFd, path);
  return info;
}

}  // namespace

std::optional<FilePath> ResolveFilePath(LPCWSTR path, std::size_t limit, DWORD tooLong) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::u16string_view text(path);
  // Stays ERROR_PATH_NOT_FOUND unless FullWindowsPath or HostPathOf writes a more specific code.
  DWORD error = ERROR_PATH_NOT_FOUND;
  auto full = FullWindowsPath(text, &error);
  if (full && !text.starts_with(u"\\\\?\\") && full->size() >= limit) {
    full.reset();
    error = tooLong;
  }
  std::optional<std::filesystem::path> host;
  if (full) host = HostPathOf(*full, &error);
  if (!host) {
    SetLastError(error);
    return std::nullopt;
  }
  return FilePath{std::move(*full), std::move(*host)};
}

std::optional<ExistingFile> ResolveExisting(LPCWSTR path) {
  auto resolved = ResolveFilePath(path);
  if (!resolved) return std::nullopt;
  int error = 0;
  auto info = InfoOfPath(resolved->host, &error);
  if (!info) {
    // errno is translated against the host path, so a missing entry becomes file-not-found or
    // path-not-found depending on whether its folder exists.
    SetLastError(ErrorFromErrno(error, resolved->host));
    return std::nullopt;
  }
  return ExistingFile{std::move(*resolved), *info};
}

std::optional<ExistingFile> ResolveExistingOrLink(LPCWSTR path) {
  auto existing = ResolveExisting(path);
  // A null path has already set its error and is returned as it is; otherwise the lookup may have
  // failed only because a link points nowhere.
  if (existing || path == nullptr) return existing;
  const DWORD error = GetLastError();
  // Each failure below restores the error from ResolveExisting, hiding any error set by the
  // lookups that follow.
  const auto failed = [error] {
    SetLastError(error);
    return std::nullopt;
  };
  const auto full = FullWindowsPath(path);
  const std::size_t cut = full ? full->find_last_of(u'\\') : std::u16string::npos;
  // Needs a backslash with a name after it, so a path ending in a backslash fails.
  if (cut == std::u16string::npos || cut + 1 >= full->size()) return failed();
  // The folder resolves on the machine; the link in it is not followed.
  const auto folder = HostPathOf(full->substr(0, std::max<std::size_t>(cut, 3)));
  if (!folder) return failed();
  const std::u16string_view name = std::u16string_view(*full).substr(cut + 1);
  std::filesystem::path host = *folder / Utf16ToUtf8(name);
  std::error_code ec;
  // When the exact-case host name is not a link, the folder is scanned for a case-insensitive
  // match, and the last match wins.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(host, ec))) {
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
      if (EqualsNoCase(Utf8ToUtf16(entry.path().filename().string()), name)) host = entry.path();
    }
  }
  auto info = InfoOf(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, nullptr);
  // Only a symbolic link is accepted here; anything else leaves the original failure standing.
  if (!info || !S_ISLNK(info->mode)) return failed();
  info->link = true;
  return ExistingFile{FilePath{*full, std::move(host)}, *info};
}

DWORD FileInfo::Attributes() const {
  // Anything that is not a directory reports archive, and links add reparse point on top.
  DWORD attributes = IsDirectory() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly()) attributes |= FILE_ATTRIBUTE_READONLY;
  if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

void FileInfo::Fill(WIN32_FILE_ATTRIBUTE_DATA& data) const {
  data.dwFileAttributes = Attributes();
  data.ftCreationTime = creation;
  data.ftLastAccessTime = access;
  data.ftLastWriteTime = write;
  // Folders report size 0 whatever statx gave.
  const std::uint64_t reported = IsDirectory() ? 0 : size;
  data.nFileSizeHigh = High32(reported);
  data.nFileSizeLow = Low32(reported);
}

std::optional<FileInfo> InfoOfPath(const std::filesystem::path& host, int* error) {
  // The name itself first, so that a link is told apart from what it leads to.
  auto info = InfoOf(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, error);
  // A non-link comes straight from the first call; a link is read again through its target, so a
  // link whose target is missing fails here.
  if (!info || !S_ISLNK(info->mode)) return info;
  info = InfoOf(AT_FDCWD, host.c_str(), 0, error);
  if (info) info->link = true;
  return info;
}

// AT_EMPTY_PATH with an empty path makes statx describe fd itself.
std::optional<FileInfo> InfoOfFd(int fd, int* error) { return InfoOf(fd, "", AT_EMPTY_PATH, error); }

DWORD SetHostReadOnly(const std::filesystem::path& host, mode_t mode, bool readOnly) {
  const mode_t permissions = mode & 07777;
  // Making a file writable adds only the owner's write bit, while making it read-only removes
  // kWriteBits; chmod is skipped when the bits already match.
  const mode_t wanted = readOnly ? permissions & ~kWriteBits : permissions | S_IWUSR;
  if (wanted == permissions || ::chmod(host.c_str(), wanted) == 0) return ERROR_SUCCESS;
  return ErrorFromErrno(errno, host);
}

DWORD MissingFileError(const std::filesystem::path& host) {
  // ENOENT is split by the parent: a missing file in an existing folder is ERROR_FILE_NOT_FOUND,
  // and a missing folder along the way is ERROR_PATH_NOT_FOUND.
  const auto folder = InfoOfPath(host.parent_path());
  return folder && folder->IsDirectory() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Any errno without a case here becomes ERROR_GEN_FAILURE; only ENOENT needs the path.
DWORD ErrorFromErrno(int error, const std::filesystem::path& host) {
  switch (error) {
    case ENOENT:
      return MissingFileError(host);
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_INVALID_NAME;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Turns a DWORD result into a BOOL and sets the last error through FailWith on failure.
BOOL Finish(DWORD error) { return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error); }

// The inverse of FileTimeOf: ticks before the Unix epoch give a negative difference, and a
// negative remainder borrows a second. Five ticks before the epoch give -1 s and 999,999,500 ns.
struct timespec HostTimeOf(std::uint64_t ticks) {
  const auto sinceEpoch = static_cast<std::int64_t>(ticks - kUnixEpochTicks);
  std::int64_t seconds = sinceEpoch / 10'000'000;
  std::int64_t rest = sinceEpoch % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

}  // namespace plat::detail
