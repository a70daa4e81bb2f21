#include <ptxtest/process_use.h>

#include <ptxtest/patience.h>
#include <win32/base/unique_fd.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ptxtest {
namespace {

// The fields of a /proc/.../stat file after the program's name, which may hold anything but
// ends with the last ')'; empty when the file is gone (a thread that ends while it is read
// fails the read itself, which a file stream would throw for).
std::istringstream StatFields(const std::string& path) {
  std::string line;
  const plat::UniqueFd stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[1024];
  for (ssize_t got; stat.valid() && (got = ::read(stat.get(), buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(got));
  const auto name = line.rfind(')');
  return std::istringstream(name == std::string::npos ? std::string() : line.substr(name + 1));
}

// The names in a /proc folder (a process's threads, its descriptors); none when it is gone.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing.get()))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  return names;
}

// Each thread of a /proc/<pid>/task folder with its state ('?' for one that ended meanwhile).
std::vector<std::pair<std::string, char>> ThreadStates(const std::string& tasks) {
  std::vector<std::pair<std::string, char>> states;
  for (auto& thread : EntriesOf(tasks)) {
    char state = '?';
    StatFields(tasks + "/" + thread + "/stat") >> state;
    states.emplace_back(std::move(thread), state);
  }
  return states;
}

// Whether every thread of `pid` is stopped ('T', or 't' under a tracer).
bool AllThreadsStopped(pid_t pid) {
  const auto states = ThreadStates("/proc/" + std::to_string(pid) + "/task");
  return !states.empty() &&
         std::all_of(states.begin(), states.end(), [](const auto& s) { return s.second == 'T' || s.second == 't'; });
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
  use.descriptors = static_cast<long>(EntriesOf("/proc/" + std::to_string(pid) + "/fd").size());
  return use;
}

bool StopProcess(pid_t pid) {
  return ::kill(pid, SIGSTOP) == 0 && Eventually([pid] { return AllThreadsStopped(pid); });
}

char ThreadStateOf(pid_t thread) {
  char state = '?';
  StatFields("/proc/self/task/" + std::to_string(thread) + "/stat") >> state;
  return state;
}

bool OtherThreadsSleep() {
  const auto self = std::to_string(::gettid());
  const auto states = ThreadStates("/proc/self/task");
  return std::all_of(states.begin(), states.end(), [&](const auto& s) { return s.first == self || s.second == 'S'; });
}

bool AwaitOtherThreadsSleep(std::chrono::milliseconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (OtherThreadsSleep()) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ptxtest
