/*
 * Opens or creates host files for CreateFileW. OpenFile checks the disposition and flags, resolves
 * the path and looks at what it holds. It then either opens that through OpenExisting or makes a
 * new file through CreateNew with O_EXCL, and looks once more if a file appears in between. The
 * descriptor goes to OpenShared for the share checks, and only after that does Replace empty an
 * existing file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <win32/kernel/lasterror.h>

#include <cerrno>

#include "files/file_object.h"

namespace plat::detail {
namespace {

constexpr DWORD kDataWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;

int HostFlags(DWORD rights, DWORD flags) {
  const bool read = (rights & FILE_READ_DATA) != 0;
  const bool write = (rights & kDataWrite) != 0;
  // Read and write data rights together give O_RDWR; FILE_APPEND_DATA without FILE_WRITE_DATA
  // gives O_WRONLY | O_APPEND, so every write goes to the end of the file.
  int host = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if ((rights & FILE_APPEND_DATA) != 0 && (rights & FILE_WRITE_DATA) == 0) host |= O_APPEND;
  if ((flags & FILE_FLAG_WRITE_THROUGH) != 0) host |= O_DSYNC;
  return host;
}

// Opens what exists at the path, after the checks the home system makes for it.
DWORD OpenExisting(const FilePath& path, const FileInfo& info, DWORD rights, DWORD disposition, DWORD flags,
                   UniqueFd& fd) {
  if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (info.IsDirectory()) {
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || replaces) return ERROR_ACCESS_DENIED;
    fd.reset(::open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    // A read-only file refuses any write or delete right, and any disposition that would empty it,
    // before the host is asked.
    if (info.IsReadOnly() && ((rights & (kDataWrite | DELETE)) != 0 || replaces)) return ERROR_ACCESS_DENIED;
    fd.reset(::open(path.host.c_str(), HostFlags(rights, flags)));
  }
  return fd.valid() ? ERROR_SUCCESS : ErrorFromErrno(errno, path.host);
}

DWORD CreateNew(const FilePath& path, DWORD rights, DWORD flags, UniqueFd& fd) {
  // The mode governs only later opens: the descriptor just created keeps the access asked for, so
  // a new read-only file can still be written through it.
  const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  fd.reset(::open(path.host.c_str(), HostFlags(rights, flags) | O_CREAT | O_EXCL, mode));
  if (fd.valid()) return ERROR_SUCCESS;
  return errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, path.host);
}

// Empties a file opened with CREATE_ALWAYS or TRUNCATE_EXISTING; CREATE_ALWAYS also
// gives it the caller's read-only attribute.
DWORD Replace(const FileObject& file, DWORD disposition, DWORD flags) {
  if (::ftruncate(file.Fd(), 0) != 0) return ErrorFromErrno(errno, file.Host());
  if (disposition == CREATE_ALWAYS && (flags & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::fchmod(file.Fd(), file.Info().mode & 07777 & ~kWriteBits) != 0)
    return ErrorFromErrno(errno, file.Host());
  return ERROR_SUCCESS;
}

}  // namespace

std::shared_ptr<FileObject> OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                                     DWORD flagsAndAttributes, bool* existed) {
  // CREATE_NEW through TRUNCATE_EXISTING are the values 1 to 5; anything outside that range is
  // refused.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return plat::FailWith<std::shared_ptr<FileObject>>(ERROR_INVALID_PARAMETER);
  if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) return plat::FailWith<std::shared_ptr<FileObject>>(ERROR_NOT_SUPPORTED);
  const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  const DWORD rights = FileRightsOf(desiredAccess) | (deleteOnClose ? DELETE : 0);
  if (disposition == TRUNCATE_EXISTING && (rights & FILE_WRITE_DATA) == 0) return plat::FailWith<std::shared_ptr<FileObject>>(ERROR_INVALID_PARAMETER);
  const auto path = ResolveFilePath(fileName);
  if (!path) return nullptr;

  // A file that appears between the look and the create is opened as existing.
  UniqueFd fd;
  // Starting at ERROR_FILE_EXISTS lets the loop make its first pass. A second pass happens only
  // when CreateNew lost a race to another creator. CREATE_NEW stops after one pass, so it reports
  // such a file as existing.
  DWORD error = ERROR_FILE_EXISTS;
  bool found = false;
  for (int attempt = 0; attempt < 2 && error == ERROR_FILE_EXISTS && !fd.valid(); ++attempt) {
    int hostError = 0;
    const auto info = InfoOfPath(path->host, &hostError);
    found = info.has_value();
    if (found)
      error = OpenExisting(*path, *info, rights, disposition, flagsAndAttributes, fd);
    else if (hostError != ENOENT)
      error = ErrorFromErrno(hostError, path->host);
    else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      error = MissingFileError(path->host);
    else
      error = CreateNew(*path, rights, flagsAndAttributes, fd);
    if (disposition == CREATE_NEW) break;
  }
  if (!fd.valid()) return plat::FailWith<std::shared_ptr<FileObject>>(error);

  int hostError = 0;
  // The info comes from the descriptor, not the path, so it describes the file actually opened
  // even if the path changed after the look.
  const auto opened = InfoOfFd(fd.get(), &hostError);
  if (!opened) return plat::FailWith<std::shared_ptr<FileObject>>(ErrorFromErrno(hostError, path->host));
  auto file = OpenShared(std::move(fd), *opened, path->host, rights, shareMode, deleteOnClose, &error);
  if (!file) return plat::FailWith<std::shared_ptr<FileObject>>(error);
  // Emptying waits until OpenShared has accepted the share mode, so an open the share rules refuse
  // leaves the file's data alone; a newly created file is already empty.
  if (found && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    error = Replace(*file, disposition, flagsAndAttributes);
    if (error != ERROR_SUCCESS) return plat::FailWith<std::shared_ptr<FileObject>>(error);
  }
  if (existed != nullptr) *existed = found;
  return file;
}

}  // namespace plat::detail

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  bool existed = false;
  auto file =
      plat::detail::OpenFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, &existed);
  if (!file) return INVALID_HANDLE_VALUE;
  HANDLE handle = plat::InsertHandle(std::move(file));
  // On success the last error still tells the caller whether CREATE_ALWAYS or OPEN_ALWAYS found a
  // file already there.
  const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}
