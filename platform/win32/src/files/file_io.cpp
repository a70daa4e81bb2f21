/*
 * Reads, writes, positions, sizes and timestamps files behind Win32 handles. ReadFile and
 * WriteFile hand stream handles to their StreamObject, and send file handles through Transfer,
 * which loops a host read or write until the count is met. SetFilePointer and SetFilePointerEx
 * share Seek, which only computes the new position, and MoveTo, which applies it, so a rejected
 * position leaves the pointer where it was. The other calls look the handle up with FileOfHandle,
 * check the right they need and report host failures through ErrorFromErrno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <win32/threads/clock.h>
#include <win32/kernel/lasterror.h>

#include <cerrno>
#include <limits>

#include "files/file_object.h"
#include "kernel/stream_object.h"

namespace plat::detail {
namespace {

using HostIo = ssize_t (*)(int fd, void* data, std::size_t size);

ssize_t ReadSome(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t WriteSome(int fd, void* data, std::size_t size) { return ::write(fd, data, size); }

// Moves `size` bytes through `transfer` until done, at the end of the file or on an
// error. An OVERLAPPED names the offset to start at, as on a handle opened for
// synchronous use at home; the file pointer then ends after the bytes moved.
BOOL Transfer(HANDLE handle, DWORD rights, HostIo transfer, void* data, DWORD size, LPDWORD done,
              LPOVERLAPPED overlapped) {
  // Zeroing first means that any failure below reports no bytes moved.
  if (done != nullptr) *done = 0;
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (done == nullptr && overlapped == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  if (file->IsDirectory()) return plat::FailWith(ERROR_INVALID_FUNCTION);
  if (!file->Has(rights)) return plat::FailWith(ERROR_ACCESS_DENIED);
  // On a handle opened for appending, the OVERLAPPED offset is not applied, since the host places
  // each write at the end anyway.
  const bool appends = (::fcntl(file->Fd(), F_GETFL) & O_APPEND) != 0;
  if (overlapped != nullptr && !appends) {
    // The two halves make one offset: OffsetHigh 1 and Offset 0x10 give 0x100000010.
    const off_t offset = static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
    if (::lseek(file->Fd(), offset, SEEK_SET) < 0) return plat::FailWith(ErrorFromErrno(errno, file->Host()));
  }
  DWORD moved = 0;
  auto* bytes = static_cast<unsigned char*>(data);
  while (moved < size) {
    const ssize_t step = transfer(file->Fd(), bytes + moved, size - moved);
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) return plat::FailWith(ErrorFromErrno(errno, file->Host()));
    // A zero-byte step is the end of the file: the call still succeeds and reports the shorter
    // count.
    if (step == 0) break;
    moved += static_cast<DWORD>(step);
  }
  if (done != nullptr) *done = moved;
  if (overlapped != nullptr) {
    // Internal 0 is a success status and InternalHigh the byte count, as the home system fills
    // them for a finished operation.
    overlapped->Internal = 0;
    overlapped->InternalHigh = moved;
  }
  return TRUE;
}

// The new position of a file pointer move; nothing with the last error set.
std::optional<std::int64_t> Seek(const FileObject& file, std::int64_t distance, DWORD method) {
  off_t base = 0;
  if (method == FILE_CURRENT) {
    base = ::lseek(file.Fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    // FILE_END measures from the size the host reports at this moment.
    const auto info = InfoOfFd(file.Fd());
    base = info ? static_cast<off_t>(info->size) : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  if (base < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // Only a negative result is refused here; a position past the end is allowed, and the host lseek
  // accepts it.
  const std::int64_t target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return std::nullopt;
  }
  return target;
}

bool MoveTo(const FileObject& file, std::int64_t position) {
  if (::lseek(file.Fd(), position, SEEK_SET) >= 0) return true;
  SetLastError(ErrorFromErrno(errno, file.Host()));
  return false;
}

struct timespec HostTime(const FILETIME* time) {
  // A null time is left unchanged through UTIME_OMIT.
  if (time == nullptr) return {0, UTIME_OMIT};
  const std::uint64_t ticks = TicksOf(*time);
  // 0 leaves the time alone, and so does all bits set (home: stop updating it).
  if (ticks == 0 || ticks == std::numeric_limits<std::uint64_t>::max()) return {0, UTIME_OMIT};
  return HostTimeOf(ticks);
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  // Pipes move their bytes themselves.
  if (const auto stream = plat::LookupHandleAs<StreamObject>(file))
    return stream->Read(buffer, bytesToRead, bytesRead, overlapped);
  return Transfer(file, FILE_READ_DATA, ReadSome, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (const auto stream = plat::LookupHandleAs<StreamObject>(file))
    return stream->Write(buffer, bytesToWrite, bytesWritten, overlapped);
  // The buffer is only read: WriteSome takes it as the common transfer signature.
  return Transfer(file, FILE_WRITE_DATA | FILE_APPEND_DATA, WriteSome, const_cast<LPVOID>(buffer), bytesToWrite,
                  bytesWritten, overlapped);
}

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  const auto file = FileOfHandle(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high half, the two LONGs form one signed 64-bit distance: high -1 and low 0xFFFFFFFE
  // give -2. Without it, the low LONG alone is sign-extended, so the pointer can move back at most
  // 2^31 bytes.
  const std::int64_t distance =
      distanceToMoveHigh == nullptr
          ? std::int64_t{distanceToMove}
          : static_cast<std::int64_t>((std::uint64_t(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
                                      static_cast<DWORD>(distanceToMove));
  const auto target = Seek(*file, distance, moveMethod);
  if (!target) return INVALID_SET_FILE_POINTER;
  // Without a high half the position must fit in 32 bits.
  if (distanceToMoveHigh == nullptr && *target >= std::int64_t{INVALID_SET_FILE_POINTER}) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (!MoveTo(*file, *target)) return INVALID_SET_FILE_POINTER;
  if (distanceToMoveHigh != nullptr) *distanceToMoveHigh = static_cast<LONG>(High32(*target));
  // Clearing the last error lets a caller tell a position whose low half is 0xFFFFFFFF (possible
  // only with a high half) from a failure.
  SetLastError(ERROR_SUCCESS);
  return Low32(*target);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  const auto target = Seek(*file, distanceToMove.QuadPart, moveMethod);
  if (!target || !MoveTo(*file, *target)) return FALSE;
  if (newFilePointer != nullptr) newFilePointer->QuadPart = *target;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (!file->Has(FILE_WRITE_DATA)) return plat::FailWith(ERROR_ACCESS_DENIED);
  const off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
  // ftruncate at the current position cuts the file there, or extends it with zero bytes when the
  // pointer lies past the end.
  if (position < 0 || ::ftruncate(file->Fd(), position) != 0) return plat::FailWith(ErrorFromErrno(errno, file->Host()));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (!file->Has(FILE_WRITE_DATA | FILE_APPEND_DATA)) return plat::FailWith(ERROR_ACCESS_DENIED);
  if (::fsync(file->Fd()) != 0) return plat::FailWith(ErrorFromErrno(errno, file->Host()));
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (fileSize == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  int error = 0;
  const auto info = InfoOfFd(file->Fd(), &error);
  if (!info) return plat::FailWith(ErrorFromErrno(error, file->Host()));
  // A folder opened with backup semantics reports size 0, whatever the host gives for it.
  fileSize->QuadPart = info->IsDirectory() ? 0 : static_cast<LONGLONG>(info->size);
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (fileSizeHigh != nullptr) *fileSizeHigh = size.u.HighPart;
  // As in SetFilePointer, the cleared last error separates a size whose low half equals
  // INVALID_FILE_SIZE from a failure.
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

// Every handle that FileOfHandle accepts is reported as a disk file, folders included; any other
// handle gives FILE_TYPE_UNKNOWN.
DWORD GetFileType(HANDLE handle) { return FileOfHandle(handle) ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN; }

BOOL GetFileTime(HANDLE handle, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (!file->Has(FILE_READ_ATTRIBUTES)) return plat::FailWith(ERROR_ACCESS_DENIED);
  int error = 0;
  const auto info = InfoOfFd(file->Fd(), &error);
  if (!info) return plat::FailWith(ErrorFromErrno(error, file->Host()));
  if (creationTime != nullptr) *creationTime = info->creation;
  if (lastAccessTime != nullptr) *lastAccessTime = info->access;
  if (lastWriteTime != nullptr) *lastWriteTime = info->write;
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccessTime, const FILETIME* lastWriteTime) {
  const auto file = FileOfHandle(handle);
  if (!file) return FALSE;
  if (!file->Has(FILE_WRITE_ATTRIBUTES)) return plat::FailWith(ERROR_ACCESS_DENIED);
  // The creation time argument is not used: only the access and write times reach the host, in the
  // order futimens takes them.
  const struct timespec times[2] = {HostTime(lastAccessTime), HostTime(lastWriteTime)};
  if (::futimens(file->Fd(), times) != 0) return plat::FailWith(ErrorFromErrno(errno, file->Host()));
  return TRUE;
}
