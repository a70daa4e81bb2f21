// A program run as a child process of a test on the test's machine root (the stand-in
// installer, the console service host), its output collected.
#pragma once

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace servicetest {

// A program run as a child process of the test, on the test's machine root, its output
// collected; killed and reaped however the test ends.
class Program {
 public:
  Program(const std::filesystem::path& program, std::vector<std::string> args, const std::filesystem::path& root,
          const std::string& timeScale = {}) {
    args.insert(args.begin(), program.string());
    for (auto& arg : args) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    env_ = {"PTX_ROOT=" + root.string()};
    if (!timeScale.empty()) env_.push_back("PTX_TIME_SCALE=" + timeScale);
    for (char** name = environ; *name != nullptr; ++name) {
      const std::string_view entry(*name);
      if (!entry.starts_with("PTX_ROOT=") && !entry.starts_with("PTX_TIME_SCALE=")) env_.emplace_back(entry);
    }
    for (auto& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    output_ = ends[0];
    const std::string path = program.string();
    // Only what is safe after a fork of a threaded process: descriptors and exec.
    child_.emplace([&](const ptxtest::ChildProcess::Link&) {
      ::dup2(ends[1], STDOUT_FILENO);
      ::dup2(ends[1], STDERR_FILENO);
      ::execve(path.c_str(), argv_.data(), envp_.data());
    });
    ::close(ends[1]);
    ::fcntl(output_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    child_.reset();
    ::close(output_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether the output holds `text` within kPatience.
  bool Says(const std::string& text) {
    return ptxtest::Eventually([&] {
      Read();
      return text_.find(text) != std::string::npos;
    });
  }
  const std::string& Output() {
    Read();
    return text_;
  }
  void Signal(int signal) const { ::kill(static_cast<pid_t>(child_->Id()), signal); }
  std::optional<int> ExitCode() const { return child_->ExitCode(); }

 private:
  void Read() {
    char buffer[4096];
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(got));
  }

  std::vector<char*> argv_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  int output_ = -1;
  std::string text_;
  std::optional<ptxtest::ChildProcess> child_;
};

// The stand-in installer's program on `root`: every built deliverable and stand-in in
// place, the deliverables registered.
inline void InstallProduct(const std::filesystem::path& root) {
  Program setup(ptxtest::BuildFile(PTX_SETUP_PROGRAM), {}, root);
  ASSERT_EQ(setup.ExitCode(), 0) << setup.Output();
}

// The shared service host's console program running the firewall service on `root`
// with the engine library. Its time runs 20 times as fast: the 5 s start delay passes in
// a quarter of a second, and the waits the engine bounds (its threads' stop among them)
// still leave a loaded machine its time.
inline Program ConsoleServiceHost(const std::filesystem::path& root) {
  return Program(ptxtest::BuildFile(PTX_HVSVHOST_PROGRAM),
                 {"/HvCoreSvc", "--console", "HvPTXSvc", "--needs-class", "{83EEF1DB-16A2-426F-843D-85A5348337C1}"},
                 root, "20");
}

}  // namespace servicetest
