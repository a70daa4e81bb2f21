/*
 * Writes host files by writing a temporary beside the target and renaming it over, and reads them
 * back whole. ReplaceHostFile writes the bytes to a file named after the target and the process
 * id, syncs it, renames it over the target and syncs the folder. SweepStaleTemporaries deletes
 * such temporaries whose process id no longer runs. ReadHostFile reads a regular file up to a size
 * limit, keeping whatever it got if the file shrinks.
 */
#include "files/host_file_replace.h"

#include <win32/base/unique_fd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace plat::detail {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp";

int WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and is reported as EIO instead of looping forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The process id at the end of a temporary file's name; 0 when the name has none.
pid_t OwnerOf(std::string_view name, std::string_view prefix) {
  // At most nine digits keeps the id within pid_t; with prefix "a.tmp", "a.tmp1234" gives 1234 and
  // "a.tmp12x" gives 0.
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9) return 0;
  pid_t id = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id;
}

// EPERM means the process exists under another user, so it still runs; this process itself counts
// as not running, so its own leftovers are swept.
bool Runs(pid_t id) { return id == ::getpid() ? false : ::kill(id, 0) == 0 || errno == EPERM; }

}  // namespace

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  return target.string() + std::string(kTemporaryMark) + std::to_string(::getpid());
}

int ReplaceHostFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const auto temporary = TemporaryBeside(target);
  struct stat existing {};
  // An existing target's permission bits win over the given mode.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  int error = 0;
  {
    // The descriptor closes at the end of this block, before the rename.
    const UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid()) return errno;
    error = WriteAll(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself is on disk once the folder is.
  const UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return 0;
}

void SweepStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTemporaryMark);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const pid_t owner = OwnerOf(entry.path().filename().string(), prefix);
    // This process writes its own temporary files only while it holds the lock under
    // which it sweeps, so one that is left is stale as well.
    if (owner > 0 && !Runs(owner)) std::filesystem::remove(entry.path(), ec);
  }
}

int ReadHostFile(const std::filesystem::path& file, std::size_t limit, std::string& bytes) {
  bytes.clear();
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  // A file larger than the limit is refused before anything is read.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return EFBIG;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return 0;
}

}  // namespace plat::detail
