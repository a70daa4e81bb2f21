// Files that tests open (the libraries only tests load, the installer's list, golden files
// in the sources), named by their place relative to the build's top folder (ptx_test_file).
// The test program finds that folder from its own place, so no compile line names the
// folder of the clone, and a fresh clone elsewhere reuses what the compiler cache holds.
#pragma once

#include <filesystem>

#ifndef PTX_BUILD_TOP_FROM_PROGRAM
#error "PTX_BUILD_TOP_FROM_PROGRAM is set on test programs (ptx_test_program)"
#endif

namespace ptxtest {

inline std::filesystem::path BuildFile(const char* underBuildTop) {
  static const std::filesystem::path top = std::filesystem::weakly_canonical(
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / PTX_BUILD_TOP_FROM_PROGRAM);
  return top / underBuildTop;
}

}  // namespace ptxtest
