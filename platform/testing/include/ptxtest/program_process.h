// A built program run by a test as a child process on a machine root, its output
// (standard output and standard error) collected; killed and reaped however the test
// ends.
#pragma once

#include <ptxtest/child_process.h>
#include <win32/base/unique_fd.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

class ProgramProcess {
 public:
  struct Options {
    // The program's machine root (PTX_ROOT).
    std::filesystem::path root;
    // "NAME=value" entries that replace the test's own values of those names.
    std::vector<std::string> environment;
    // The program runs as this user (and the group of the same number).
    std::optional<uid_t> user;
  };

  ProgramProcess(const std::filesystem::path& program, std::vector<std::string> args, Options options);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Whether the output holds `text` within kPatience.
  bool Says(std::string_view text);
  // Whether the output holds the whole line `line` within kPatience.
  bool SaysLine(std::string_view line);
  const std::string& Output();
  void Signal(int signal) const;
  // The program's process id (0 once it was killed).
  pid_t Id() const { return child_ ? static_cast<pid_t>(child_->Id()) : 0; }
  // As ChildProcess::ExitCode.
  std::optional<int> ExitCode() const;
  // Kills the program and reaps it.
  void Kill() { child_.reset(); }

 private:
  void Read();

  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  plat::UniqueFd output_;
  std::string text_;
  std::optional<ChildProcess> child_;
};

}  // namespace ptxtest
