// The main job end to end, as scripts/run.sh runs it: a fresh machine root set up by the
// stand-in installer, then the shared service host's console program running the
// firewall service with the real engine library on the stand-in firewall core, stopped
// by Ctrl-C. The host runs with its clock sped up, so the service's start delay passes in
// real milliseconds.
#include "service/tests/console_program.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace servicetest {
namespace {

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
  ASSERT_NO_FATAL_FAILURE(InstallProduct(root.path()));
  ASSERT_FALSE(std::filesystem::exists(settings)) << "nothing has run the engine yet";
  ASSERT_FALSE(std::filesystem::exists(snapshot));

  Program host = ConsoleServiceHost(root.path());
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
