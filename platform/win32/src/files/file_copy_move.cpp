/*
 * Copies and moves files for the Win32 calls. CopyFileTo opens both ends through OpenFile, streams
 * the bytes with CopyData, then carries over the times and a read-only attribute. MoveFileExW
 * resolves the source with ResolveExistingOrLink so that a link moves itself, and checks what the
 * target name already holds. It then renames on the host inside WhileDeleteShared, and on
 * ERROR_NOT_SAME_DEVICE it falls back to a copy followed by DeleteFileW.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <win32/kernel/lasterror.h>
#include <win32/text/utf.h>

#include <cerrno>
#include <vector>

#include "files/file_object.h"

namespace plat::detail {
namespace {

DWORD CopyData(const FileObject& from, const FileObject& to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(from.Fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorFromErrno(errno, from.Host());
    if (got == 0) return ERROR_SUCCESS;
    // A write may take fewer bytes than asked, so the inner loop resends the rest from `put` until
    // the whole block read is written.
    for (ssize_t put = 0; put < got;) {
      const ssize_t step = ::write(to.Fd(), buffer.data() + put, static_cast<std::size_t>(got - put));
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) return ErrorFromErrno(errno, to.Host());
      put += step;
    }
  }
}

// Copies a file's data, read-only attribute and last write time onto `to`.
DWORD CopyFileTo(LPCWSTR from, LPCWSTR to, bool failIfExists) {
  // The source is shared for reading, writing and deleting so that a file others hold open can
  // still be copied; the target is opened unshared.
  const auto source =
      OpenFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  if (!source) return GetLastError();
  const auto target = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
  if (!target) return GetLastError();
  if (const DWORD error = CopyData(*source, *target); error != ERROR_SUCCESS) return error;
  const FileInfo& info = source->Info();
  // Times are set after the data copy, since the writes would otherwise move the target's write
  // time again.
  const struct timespec times[2] = {HostTimeOf(TicksOf(info.access)), HostTimeOf(TicksOf(info.write))};
  if (::futimens(target->Fd(), times) != 0) return ErrorFromErrno(errno, target->Host());
  // 07555 keeps every permission bit except the write bits: a source of mode 0464 (owner write
  // clear, so read-only) gives the target 0444.
  if (info.IsReadOnly() && ::fchmod(target->Fd(), info.mode & 07555) != 0) return ErrorFromErrno(errno, target->Host());
  return ERROR_SUCCESS;
}

std::u16string_view LastName(std::u16string_view windowsPath) {
  // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the last
  // name.
  return windowsPath.substr(windowsPath.rfind(u'\\') + 1);
}

void SyncFolder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  return Finish(CopyFileTo(existingFileName, newFileName, failIfExists != FALSE));
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
  return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) return plat::FailWith(ERROR_NOT_SUPPORTED);
  if (newFileName == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // A link goes itself, even one whose target is missing.
  const auto source = ResolveExistingOrLink(existingFileName);
  if (!source) return FALSE;
  const auto target = ResolveFilePath(newFileName);
  if (!target) return FALSE;

  std::filesystem::path targetHost = target->host;
  const auto replaced = InfoOfPath(targetHost);
  // Equal device and inode mean the target name reaches the source's own host file, so the move
  // needs no MOVEFILE_REPLACE_EXISTING and the host name is rebuilt from the last name the caller
  // wrote.
  if (replaced && replaced->SameFile(source->info)) {
    // The same file under another spelling: it takes the caller's.
    targetHost = targetHost.parent_path() / plat::Utf16ToUtf8(LastName(target->windows));
  } else if (replaced) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return plat::FailWith(ERROR_ALREADY_EXISTS);
    if (replaced->IsDirectory() || source->info.IsDirectory() || replaced->IsReadOnly())
      return plat::FailWith(ERROR_ACCESS_DENIED);
  }
  const bool replaces = replaced && !replaced->SameFile(source->info);
  DWORD error = WhileDeleteShared(source->info, replaces ? &*replaced : nullptr, [&]() -> DWORD {
    if (::rename(source->path.host.c_str(), targetHost.c_str()) == 0) return ERROR_SUCCESS;
    return ErrorFromErrno(errno, targetHost);
  });
  // Only files fall back to copying. failIfExists is false because any replacement was already
  // allowed above, and the source is deleted only after the copy succeeds.
  if (error == ERROR_NOT_SAME_DEVICE && (flags & MOVEFILE_COPY_ALLOWED) != 0 && !source->info.IsDirectory()) {
    error = CopyFileTo(existingFileName, newFileName, false);
    if (error == ERROR_SUCCESS && !DeleteFileW(existingFileName)) error = GetLastError();
  }
  // Syncing the folder makes the renamed entry itself reach the disk; a failure to open or sync it
  // is not reported.
  if (error == ERROR_SUCCESS && (flags & MOVEFILE_WRITE_THROUGH) != 0) SyncFolder(targetHost.parent_path());
  return Finish(error);
}
