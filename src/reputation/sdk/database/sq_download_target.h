// The file a download writes: a new temporary file beside the target, created exclusively
// under a unique name, that takes the target's place only when the download is complete.
// Until then, and whatever ends the download, the target keeps what it held.
#pragma once

#include <cstddef>
#include <string>

namespace sqsdk {

class DownloadTarget {
 public:
  DownloadTarget() = default;
  ~DownloadTarget();  // removes the temporary file unless it took the target's place
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  // Creates "<target>.XXXXXX" (read and write for the owner only); false when it cannot.
  bool Open(const char* target) noexcept;
  // The temporary file's descriptor slot (-1 before Open).
  const int* descriptor() const { return &descriptor_; }
  // Flushes the temporary file to the disk and renames it over the target; false (the
  // temporary file removed, the target as it was) when that fails.
  bool Commit() noexcept;
  // Removes the temporary file now.
  void Discard() noexcept;

 private:
  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
};

// Writes all n bytes to the descriptor, however many writes it takes: false when one fails.
bool WriteWhole(int descriptor, const void* bytes, std::size_t n) noexcept;

}  // namespace sqsdk
