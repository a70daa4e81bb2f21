#include <ptxtest/process_use.h>

#include <ptxtest/patience.h>

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ptxtest {
namespace {

// The fields of a /proc/.../stat file after the program's name, which may hold anything but
// ends with the last ')'; empty when the file is gone.
std::istringstream StatFields(const std::string& path) {
  std::ifstream stat(path);
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const auto name = line.rfind(')');
  return std::istringstream(name == std::string::npos ? std::string() : line.substr(name + 1));
}

// Whether every thread of `pid` is stopped ('T', or 't' under a tracer).
bool AllThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return false;
  bool stopped = true;
  int seen = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    ++seen;
    char state = '?';
    StatFields(tasks + "/" + entry->d_name + "/stat") >> state;
    if (state != 'T' && state != 't') stopped = false;
  }
  ::closedir(folder);
  return stopped && seen > 0;
}

}  // namespace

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
  auto fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 3) use.state = field[0];
    if (i >= 14) use.cpuTicks += std::stol(field);
  }
  if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(folder))
      if (entry->d_name[0] != '.') ++use.descriptors;
    ::closedir(folder);
  }
  return use;
}

bool StopProcess(pid_t pid) {
  return ::kill(pid, SIGSTOP) == 0 && Eventually([pid] { return AllThreadsStopped(pid); });
}

}  // namespace ptxtest
