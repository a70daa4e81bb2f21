// What the fuzz targets share: a check that stops the run, and a machine root of their
// own for the whole run.
#pragma once

#include <win32/files/machine.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ptxfuzz {

// A property the input broke: the fuzzer keeps the input and reports it.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// A fresh machine root in the temporary folder ("/tmp/<name>-XXXXXX"), made on the first
// call and the current root from then on.
inline const std::filesystem::path& MachineRootForRun(const char* name) {
  static const std::filesystem::path root = [name] {
    std::string folder = std::string("/tmp/") + name + "-XXXXXX";
    Check(::mkdtemp(folder.data()) != nullptr);
    plat::SetMachineRoot(folder);
    return std::filesystem::path(folder);
  }();
  return root;
}

}  // namespace ptxfuzz
