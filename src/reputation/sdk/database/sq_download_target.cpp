/*
 * Writes a download into a temporary file beside its target. Open creates the file under a unique
 * name. Commit flushes it, closes it and renames it over the target. Discard, also run by the
 * destructor, closes the file and removes it. Open first discards any earlier temporary file.
 * WriteWhole loops until every byte is written.
 */
#include "reputation/sdk/database/sq_download_target.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace sqsdk {

DownloadTarget::~DownloadTarget() { Discard(); }

bool DownloadTarget::Open(const char* target) noexcept {
  Discard();
  try {
    target_ = target;
    std::vector<char> name(target_.begin(), target_.end());
    const char suffix[] = ".XXXXXX";
    // `sizeof suffix` counts the terminating NUL, so `name.data()` is a NUL-terminated template
    // ending in the six X's that mkostemp replaces.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    // mkostemp creates the file exclusively, readable and writable by the owner only.
    const int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) return false;
    descriptor_ = descriptor;
    temporary_ = name.data();
    return true;
  } catch (...) {
    return false;
  }
}

bool DownloadTarget::Commit() noexcept {
  if (descriptor_ < 0) return false;
  const bool flushed = fsync(descriptor_) == 0;
  // A close interrupted by a signal counts as closed. Either way the descriptor is dropped, so
  // Discard will not close it again.
  const bool closed = close(descriptor_) == 0 || errno == EINTR;
  descriptor_ = -1;
  // The rename runs only after a flush and close that both succeeded. On any failure the temporary
  // file is removed and the target is not touched.
  if (!flushed || !closed || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void DownloadTarget::Discard() noexcept {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool WriteWhole(int descriptor, const void* bytes, std::size_t n) noexcept {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    const ssize_t written = write(descriptor, at, n);
    // A write interrupted by a signal is retried. A write of 0 bytes ends the loop with false
    // rather than spinning.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace sqsdk
