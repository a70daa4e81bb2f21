#include <ptxtest/process_use.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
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
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the program's name, which may hold anything but ends with the last ')'.
  if (const auto name = line.rfind(')'); name != std::string::npos) {
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 3) use.state = field[0];
      if (i >= 14) use.cpuTicks += std::stol(field);
    }
  }
  if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(folder))
      if (entry->d_name[0] != '.') ++use.descriptors;
    ::closedir(folder);
  }
  return use;
}

}  // namespace ptxtest
