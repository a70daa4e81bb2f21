#include <win32/kernel/detached_process.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace plat {
namespace {

// The arguments after the program: blank-separated, a quoted part kept whole.
std::vector<std::string> ArgumentsOf(std::u16string_view commandLine) {
  while (!commandLine.empty() && commandLine.front() == u' ') commandLine.remove_prefix(1);
  if (!commandLine.empty() && commandLine.front() == u'"') {
    const auto close = commandLine.find(u'"', 1);
    commandLine.remove_prefix(close == std::u16string_view::npos ? commandLine.size() : close + 1);
  } else {
    commandLine.remove_prefix(std::min(commandLine.size(), commandLine.find(u' ')));
  }
  std::vector<std::string> arguments;
  std::u16string current;
  bool quoted = false;
  bool any = false;
  for (const char16_t c : commandLine) {
    if (c == u'"') {
      quoted = !quoted;
      any = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (any) arguments.push_back(Utf16ToUtf8(current));
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) arguments.push_back(Utf16ToUtf8(current));
  return arguments;
}

// The name of a "NAME=value" entry.
std::string_view EntryNameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment, with the machine root it uses (a test may have set it
// without the environment) and the entries given, without a start handed to this process.
std::vector<std::string> ProgramEnvironment(std::span<const std::string> given) {
  std::vector<std::string> environment{"PTX_ROOT=" + MachineRoot().string()};
  environment.insert(environment.end(), given.begin(), given.end());
  const auto replaced = [&](std::string_view name) {
    return name == "PTX_ROOT" || name == kServiceStartVariable ||
           std::any_of(given.begin(), given.end(), [&](const std::string& e) { return EntryNameOf(e) == name; });
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (!replaced(EntryNameOf(*entry))) environment.emplace_back(*entry);
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

constexpr int kDescriptorsMarkedByHand = 4096;

// In the started process, before its program runs: only what is safe after a fork of a
// threaded process.
[[noreturn]] void RunProgram(const char* program, char* const* argv, char* const* envp, int nullDevice, int report) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(nullDevice, STDIN_FILENO);
  dup2(nullDevice, STDOUT_FILENO);
  dup2(nullDevice, STDERR_FILENO);
  // Every other descriptor closes when the program starts (the report pipe with them);
  // one by one where the system cannot mark them all at once.
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
    for (int fd = 3; fd < kDescriptorsMarkedByHand; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  execve(program, argv, envp);
  const int error = errno;
  static_cast<void>(write(report, &error, sizeof error));
  _exit(127);
}

bool ReadWhole(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size != 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// `fd` moved above the standard streams, which the started process's dup2 replaces: a
// caller that has them closed gets /dev/null or the report pipe there otherwise.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

std::u16string ProgramOf(std::u16string_view commandLine) {
  while (!commandLine.empty() && commandLine.front() == u' ') commandLine.remove_prefix(1);
  if (!commandLine.empty() && commandLine.front() == u'"') {
    commandLine.remove_prefix(1);
    return std::u16string(commandLine.substr(0, commandLine.find(u'"')));
  }
  return std::u16string(commandLine.substr(0, commandLine.find(u' ')));
}

std::optional<std::string> RunnableProgram(std::u16string_view commandLine) {
  const std::u16string program = ProgramOf(commandLine);
  if (program.empty()) return std::nullopt;
  const auto host = HostPathOf(program);
  if (!host) return std::nullopt;
  struct stat status{};
  if (::stat(host->c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(host->c_str(), X_OK) != 0)
    return std::nullopt;
  return host->string();
}

bool RootMayRun(const std::string& host) {
  if (::geteuid() != 0) return true;
  const auto ownedByRootAlone = [](const std::filesystem::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  const std::filesystem::path program(host);
  return ownedByRootAlone(program) && ownedByRootAlone(program.parent_path());
}

std::optional<pid_t> StartDetachedProgram(std::u16string_view commandLine, std::span<const std::string> appended,
                                          std::span<const std::string> given) {
  const auto path = RunnableProgram(commandLine);
  if (!path || !RootMayRun(*path)) return std::nullopt;
  std::vector<std::string> arguments = ArgumentsOf(commandLine);
  arguments.insert(arguments.begin(), *path);
  arguments.insert(arguments.end(), appended.begin(), appended.end());
  std::vector<std::string> environment = ProgramEnvironment(given);
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);

  const int nullDevice = AboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2] = {-1, -1};
  if (nullDevice >= 0 && ::pipe2(report, O_CLOEXEC) == 0) {
    report[0] = AboveStandardStreams(report[0]);
    report[1] = AboveStandardStreams(report[1]);
  }
  if (nullDevice < 0 || report[0] < 0 || report[1] < 0) {
    for (const int fd : {nullDevice, report[0], report[1]})
      if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // Started from a child that ends at once, so that the program is nobody's child here
  // and is reaped by the system when it ends. The child reports the program's id, and the
  // program the error of a start that failed; the pipe closes when the program runs.
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0) RunProgram(path->c_str(), argv.data(), envp.data(), nullDevice, report[1]);
    static_cast<void>(::write(report[1], &program, sizeof program));
    _exit(0);
  }
  ::close(report[1]);
  ::close(nullDevice);
  std::optional<pid_t> started;
  if (middle > 0) {
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t program = -1;
    int error = 0;
    if (ReadWhole(report[0], &program, sizeof program) && program > 0 && !ReadWhole(report[0], &error, sizeof error))
      started = program;
  }
  ::close(report[0]);
  return started;
}

}  // namespace plat
