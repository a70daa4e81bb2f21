// ptxrc: compiles a resource script and gives a built file those resources, replacing
// the resources it had.
//
//   ptxrc [-I folder]... script.rc file
#include "rc/compiler.h"

#include <win32/modules/resources.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The two counts must stay in step: after the first argument names the script, the second names
// the built file whose resources are replaced.
int main(int argc, char** argv) {
  std::vector<std::filesystem::path> includeDirs;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    // "-I folder" takes the next argument as the folder, while "-Ifolder" is a single argument. A
    // lone "-I" at the end matches neither and is counted as a file.
    if (std::strcmp(argv[i], "-I") == 0 && i + 1 < argc)
      includeDirs.emplace_back(argv[++i]);
    else if (std::strncmp(argv[i], "-I", 2) == 0 && argv[i][2] != '\0')
      includeDirs.emplace_back(argv[i] + 2);
    else
      files.emplace_back(argv[i]);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: ptxrc [-I folder]... script.rc file\n");
    // Exit code 2 means the command line was wrong; 1 means compiling or writing failed.
    return 2;
  }
  const auto result = plat::rc::Compile(files[0], includeDirs);
  if (!result.resources) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return 1;
  }
  DWORD error = 0;
  if (!plat::resources::WriteResources(files[1], *result.resources, &error)) {
    std::fprintf(stderr, "ptxrc: cannot write the resources of %s (error %u)\n", files[1].c_str(), error);
    return 1;
  }
  return 0;
}
