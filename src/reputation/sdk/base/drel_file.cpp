/*
 * Maps the SDK's open flags and seek origins onto POSIX calls on plain int descriptors.
 * Drel_FileOpen translates flags through HostOpenFlags and stores the descriptor in the caller's
 * slot. The write, read, length and close calls check that slot with IsOpenDescriptor before using
 * it. Open, write and read are retried on EINTR; close is not.
 */
#include "reputation/sdk/base/drel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kAccessMask = DREL_O_WRONLY | DREL_O_RDWR;
constexpr int kKnownFlags = kAccessMask | DREL_O_APPEND | DREL_O_RANDOM | DREL_O_SEQUENTIAL | DREL_O_NOINHERIT |
                            DREL_O_CREAT | DREL_O_TRUNC | DREL_O_EXCL | DREL_O_TEXT | DREL_O_BINARY;
// Caps each read() request, so larger sizes take several turns of the read loop.
constexpr std::size_t kLargestRead = 0x40000000;  // 1 GiB

// The open() flags of the caller's flags, or -1 for a combination this system cannot give.
int HostOpenFlags(int flags) {
  // Any bit outside the known flags rejects the whole set. RANDOM, SEQUENTIAL, TEXT and BINARY are
  // accepted but add nothing, and O_CLOEXEC is always set, which gives NOINHERIT whether or not it
  // was asked for.
  if ((flags & ~kKnownFlags) != 0) return -1;
  int host = O_CLOEXEC;
  // WRONLY and RDWR together (0x0003) reach the default case and are refused.
  switch (flags & kAccessMask) {
    case DREL_O_RDONLY:
      host |= O_RDONLY;
      break;
    case DREL_O_WRONLY:
      host |= O_WRONLY;
      break;
    case DREL_O_RDWR:
      host |= O_RDWR;
      break;
    default:
      return -1;
  }
  if ((flags & DREL_O_APPEND) != 0) host |= O_APPEND;
  if ((flags & DREL_O_CREAT) != 0) host |= O_CREAT;
  if ((flags & DREL_O_TRUNC) != 0) host |= O_TRUNC;
  if ((flags & DREL_O_EXCL) != 0) host |= O_EXCL;
  return host;
}

// A descriptor this process has open. Checked before each use, so that a bad descriptor is
// an error result and never another file's descriptor mistaken for a failure.
bool IsOpenDescriptor(const int* descriptor) { return descriptor != nullptr && *descriptor >= 0 && fcntl(*descriptor, F_GETFD) != -1; }

}  // namespace

extern "C" {

int Drel_FileOpen(int* out_descriptor, const char* path, int flags, int mode) noexcept {
  if (out_descriptor == nullptr || path == nullptr) return 0;
  const int hostFlags = HostOpenFlags(flags);
  if (hostFlags == -1) return 0;
  int descriptor;
  do {
    // The mode goes to open only with CREAT and is masked to the permission bits 0777; for
    // example, DREL_S_IREAD | DREL_S_IWRITE is 0x0180, which is octal 0600.
    descriptor = (flags & DREL_O_CREAT) != 0 ? open(path, hostFlags, static_cast<mode_t>(mode & 0777)) : open(path, hostFlags);
  } while (descriptor == -1 && errno == EINTR);
  if (descriptor == -1) return 0;
  *out_descriptor = descriptor;
  return 1;
}

int Drel_FileWrite(const int* descriptor, const void* data, size_t size) noexcept {
  if (!IsOpenDescriptor(descriptor) || (data == nullptr && size != 0)) return 0;
  ssize_t written;
  do {
    written = write(*descriptor, data, size);
  } while (written == -1 && errno == EINTR);
  // A short write still gives 1, and the count written is not reported.
  return written == -1 ? 0 : 1;
}

int Drel_FileRead(const int* descriptor, void* buffer, size_t size, size_t* out_count) noexcept {
  if (out_count == nullptr) return 0;
  *out_count = 0;
  if (!IsOpenDescriptor(descriptor) || (buffer == nullptr && size != 0)) return 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < size) {
    // Reads until size bytes have arrived or read returns 0 at end of file. An error after some
    // bytes have arrived still returns 0 and leaves the count at 0.
    const ssize_t got = read(*descriptor, bytes + total, std::min(size - total, kLargestRead));
    if (got == -1 && errno == EINTR) continue;
    if (got == -1) return 0;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  *out_count = total;
  return 1;
}

int Drel_FileSeek(const int* descriptor, int32_t offset, int origin, int64_t* out_position) noexcept {
  if (descriptor == nullptr || out_position == nullptr) return 0;
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      return 0;
  }
  // The 32-bit offset widens to off_t. The result, -1 included, is stored before the return value
  // is chosen.
  const off_t position = lseek(*descriptor, offset, whence);
  *out_position = position;
  return position == -1 ? 0 : 1;
}

int Drel_FileLength(const int* descriptor, int64_t* out_length) noexcept {
  if (!IsOpenDescriptor(descriptor) || out_length == nullptr) return 0;
  struct stat info {};
  if (fstat(*descriptor, &info) != 0) return 0;
  *out_length = info.st_size;
  return 1;
}

int Drel_FileClose(const int* descriptor) noexcept {
  if (!IsOpenDescriptor(descriptor)) return -1;
  // The descriptor is released even when close reports an interruption; trying again could
  // close a descriptor another thread has just been given.
  return close(*descriptor) == 0 || errno == EINTR ? 0 : -1;
}

}  // extern "C"
