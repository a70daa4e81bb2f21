// A whole product on a test's machine root: the stand-in installer's program run on it,
// the shared service host's console program running the firewall service there, and the
// programs a person runs beside it (the reputation cloud's stand-in, the core's question,
// the script host). A test program that uses them calls ptx_test_installs_product
// (cmake/PtxTargets.cmake), which builds the programs and tells it where they are.
#pragma once

#include <ptxtest/build_file.h>
#include <ptxtest/program_process.h>

#if !defined(PTX_SETUP_PROGRAM) || !defined(PTX_HVSVHOST_PROGRAM) || !defined(PTX_LOOPBACK_CLOUD_PROGRAM) || \
    !defined(PTX_FIRECORE_ASK_PROGRAM) || !defined(PTX_SCRIPT_HOST_PROGRAM)
#error "a test program that installs the product calls ptx_test_installs_product"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ptxtest {

// A program run as a child process of the test, on the test's machine root (with its
// clock sped up `timeScale` times when given), its output collected.
class Program : public ProgramProcess {
 public:
  Program(const std::filesystem::path& program, std::vector<std::string> args, const std::filesystem::path& root,
          const std::string& timeScale = {})
      : ProgramProcess(program, std::move(args), {root, TimeScale(timeScale), std::nullopt}) {}

 private:
  static std::vector<std::string> TimeScale(const std::string& scale) {
    if (scale.empty()) return {};
    return {"PTX_TIME_SCALE=" + scale};
  }
};

// The stand-in installer's program on `root`: every built deliverable and stand-in in
// place, the deliverables registered.
inline void InstallProduct(const std::filesystem::path& root) {
  Program setup(BuildFile(PTX_SETUP_PROGRAM), {}, root);
  // A first install registers every deliverable, each registry change saved to disk: on
  // a loaded machine that may take more than one patience.
  std::optional<int> exitCode;
  for (int patience = 0; patience < 4 && !exitCode; ++patience) exitCode = setup.ExitCode();
  ASSERT_EQ(exitCode, 0) << setup.Output();
}

// The shared service host's console program running the firewall service on `root`
// with the engine library, with further arguments (a log level) when given. Its time runs
// 20 times as fast: the 5 s start delay passes in a quarter of a second, and the waits the
// engine bounds (its threads' stop among them) still leave a loaded machine its time. A
// test whose bounds of platform time must cover a program's start (a COM activation's
// deadline) gives a slower `timeScale` ("1": real time).
inline Program ConsoleServiceHost(const std::filesystem::path& root, const std::vector<std::string>& more = {},
                                  const std::string& timeScale = "20") {
  std::vector<std::string> args = {"/HvCoreSvc", "--console", "HvPTXSvc", "--needs-class",
                                   "{83EEF1DB-16A2-426F-843D-85A5348337C1}"};
  args.insert(args.end(), more.begin(), more.end());
  return Program(BuildFile(PTX_HVSVHOST_PROGRAM), std::move(args), root, timeScale);
}

// The reputation cloud's stand-in on `root`, as scripts/run.sh starts it before the
// service: it points the root's reputation client at itself, and then says kCloudListens.
inline constexpr char kCloudListens[] = "LoopbackCloud: the reputation cloud ";
inline Program StandInCloud(const std::filesystem::path& root) {
  return Program(BuildFile(PTX_LOOPBACK_CLOUD_PROGRAM), {}, root);
}

// "FireCoreAsk PROGRAM [REMOTE]" on `root` (scripts/ask.sh): the running core asks about
// a connection of the program.
inline Program AskCore(const std::filesystem::path& root, std::vector<std::string> args) {
  return Program(BuildFile(PTX_FIRECORE_ASK_PROGRAM), std::move(args), root);
}

// "ScriptHost CLASS [STATEMENT...]" on `root` (scripts/api.sh).
inline Program ScriptHost(const std::filesystem::path& root, std::vector<std::string> args) {
  return Program(BuildFile(PTX_SCRIPT_HOST_PROGRAM), std::move(args), root);
}

}  // namespace ptxtest
