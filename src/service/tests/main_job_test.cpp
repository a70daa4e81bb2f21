// The main job end to end, as scripts/run.sh runs it: a fresh machine root set up by the
// stand-in installer, then the shared service host's console program running the
// firewall service with the real engine library on the stand-in firewall core, stopped
// by Ctrl-C. The host runs with its clock sped up, so the service's start delay passes in
// real milliseconds.
#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace servicetest {
namespace {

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

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MainJob, TheConsoleHostRunsTheServiceWithItsEngineUntilCtrlC) {
  const ptxtest::ScopedMachineRoot root;
  const auto settings = root.path() / "C/ProgramData/Halvex/PTX/ptx.dat";
  const auto snapshot = root.path() / "platform/firecore.tree";
  {
    Program setup(ptxtest::BuildFile(PTX_SETUP_PROGRAM), {}, root.path());
    ASSERT_EQ(setup.ExitCode(), 0) << setup.Output();
  }
  ASSERT_FALSE(std::filesystem::exists(settings)) << "nothing has run the engine yet";
  ASSERT_FALSE(std::filesystem::exists(snapshot));

  // Time 20 times as fast: the 5 s start delay passes in a quarter of a second, and the
  // waits the engine bounds (its threads' stop among them) still leave a loaded machine
  // its time.
  Program host(ptxtest::BuildFile(PTX_HVSVHOST_PROGRAM),
               {"/HvCoreSvc", "--console", "HvPTXSvc", "--needs-class", "{83EEF1DB-16A2-426F-843D-85A5348337C1}"},
               root.path(), "20");
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();
  // The engine's thread has begun: on a fresh machine it writes its runtime settings
  // before it binds the firewall core and pushes the policy tree, all of which its start
  // finishes before it looks for a stop.
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(settings); })) << host.Output();

  host.Signal(SIGINT);
  EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();
  EXPECT_NE(host.Output().find("ended with exit code 0xDEADBABE"), std::string::npos) << host.Output();
  // The core's tree, saved when the engine let the core go: the application policy the
  // engine pushed.
  EXPECT_NE(Contents(snapshot).find("\"HVXID_POLICY_APPLICATION\""), std::string::npos) << Contents(snapshot);
}

}  // namespace
}  // namespace servicetest
