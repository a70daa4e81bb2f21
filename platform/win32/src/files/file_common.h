// What the file calls share: resolving a caller's path, what the host knows of a
// file, and the home error codes of host failures.
#pragma once

#include <sys/stat.h>
#include <win32/files/file.h>
#include <winerror.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat::detail {

// A Windows path given to a file call: its full Windows form and its host file.
struct FilePath {
  std::u16string windows;
  std::filesystem::path host;
};

// Resolves the path of a file call. A null path fails with ERROR_INVALID_PARAMETER and
// a full path of `limit` characters or more without the long-path prefix with
// `tooLong`. A failure sets the thread's last error.
std::optional<FilePath> ResolveFilePath(LPCWSTR path, std::size_t limit = MAX_PATH,
                                        DWORD tooLong = ERROR_PATH_NOT_FOUND);

// What the host knows of a file (links followed).
struct FileInfo {
  bool link = false;  // the name itself is a symbolic link (a reparse point at home)
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  std::uint64_t size = 0;
  FILETIME creation{};
  FILETIME access{};
  FILETIME write{};

  bool readOnlyMark = false;  // a folder's read-only mark (files/folder_mark.h)

  bool IsDirectory() const { return S_ISDIR(mode); }
  // A file's read-only attribute is a clear owner write bit; a folder's is its mark or that bit.
  bool IsReadOnly() const { return readOnlyMark || (mode & S_IWUSR) == 0; }
  bool SameFile(const FileInfo& other) const { return device == other.device && inode == other.inode; }
  DWORD Attributes() const;
  void Fill(WIN32_FILE_ATTRIBUTE_DATA& data) const;
};

// The host write bits a read-only file has cleared.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Makes the host file `host`, of mode `mode`, read-only (its write bits cleared) or writable
// (its owner write bit set). A home error code.
DWORD SetHostReadOnly(const std::filesystem::path& host, mode_t mode, bool readOnly);

// Nothing when the host cannot say (a link whose target is missing included); `error`
// then gets the errno.
std::optional<FileInfo> InfoOfPath(const std::filesystem::path& host, int* error = nullptr);
std::optional<FileInfo> InfoOfFd(int fd, int* error = nullptr);

// A path that names an existing file or folder, with what the host knows of it.
struct ExistingFile {
  FilePath path;
  FileInfo info;
};
// Nothing, with the last error set, when the path cannot be resolved or names nothing.
std::optional<ExistingFile> ResolveExisting(LPCWSTR path);
// As ResolveExisting; and a path whose last name is a symbolic link that ResolveExisting
// cannot follow (its target is missing, or lies off the machine) names the link itself
// (link set, its own mode: a reparse point at home, which can be looked at and renamed).
// The folder holding the link must resolve on the machine. Nothing, with ResolveExisting's
// error, otherwise.
std::optional<ExistingFile> ResolveExistingOrLink(LPCWSTR path);

// ERROR_FILE_NOT_FOUND when the folder that would hold `host` exists, else
// ERROR_PATH_NOT_FOUND.
DWORD MissingFileError(const std::filesystem::path& host);
// The home code of a host errno from an operation on `host`.
DWORD ErrorFromErrno(int error, const std::filesystem::path& host);

// TRUE for ERROR_SUCCESS, else fails with `error` (see plat::FailWith).
BOOL Finish(DWORD error);

inline std::uint64_t TicksOf(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}
// A FILETIME value as host time.
struct timespec HostTimeOf(std::uint64_t ticks);

// The low and high halves of a 64-bit value.
inline DWORD Low32(std::uint64_t value) { return static_cast<DWORD>(value); }
inline DWORD High32(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }

}  // namespace plat::detail
