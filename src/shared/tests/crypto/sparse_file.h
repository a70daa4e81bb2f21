// A file of gigabytes of zeros and a short tail, for the tests of files past a size
// boundary. Its zeros are a hole that takes no room. Reading holes costs the system far
// less on a memory file system than on a disk's (4 GiB read in 4 KiB pieces: seconds
// instead of half a minute), so the file lies in /dev/shm when the machine has it, else in
// `fallback`. Removed when the object goes.
#pragma once

#include <win32/files/path.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace cryptotest {

class SparseFile {
 public:
  SparseFile(const std::filesystem::path& fallback, std::uint64_t zeros, std::string_view tail) {
    std::error_code ignored;
    std::filesystem::create_directories(fallback, ignored);
    const std::uint64_t size = zeros + tail.size();
    for (const std::filesystem::path& folder : {std::filesystem::path("/dev/shm"), fallback}) {
      std::string pattern = (folder / "ptx-sparse-XXXXXX").string();
      const int descriptor = mkstemp(pattern.data());
      if (descriptor < 0) continue;
      close(descriptor);
      path_ = pattern;
      // A folder with no room left for the tail's page gives way to the next.
      std::filesystem::resize_file(path_, zeros, ignored);
      std::ofstream(path_, std::ios::binary | std::ios::app) << tail;
      if (std::filesystem::file_size(path_, ignored) == size) return;
      std::filesystem::remove(path_, ignored);
      path_.clear();
    }
    ADD_FAILURE() << "no folder takes a sparse file of " << size << " bytes";
  }
  ~SparseFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  // Its Windows name (outside the machine root, a name on drive Z:).
  std::u16string WindowsPath() const { return plat::WindowsPathOf(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace cryptotest
