#include <ptxtest/process_use.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ptxtest {

ProcessUse UseOf(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "Threads:") fields >> use.threads;
    if (name == "VmRSS:") fields >> use.rssKb;
  }
  if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(folder))
      if (entry->d_name[0] != '.') ++use.descriptors;
    ::closedir(folder);
  }
  return use;
}

}  // namespace ptxtest
