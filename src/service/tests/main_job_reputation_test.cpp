// The main job's reputation, as scripts/run.sh sets it up: the reputation cloud's stand-in
// starts before the service and points the root's reputation client at itself; the
// installed application-reputation service answers from the root's reputation table. The
// first connection the client is asked about is allowed, since nothing rates it yet, and
// starts the reputation SDK; from then on an address the cloud scores at or above the
// threshold (100) is blocked and one below it allowed, and a program the table denies is
// blocked. The host runs 20 times as fast, so the engine's start-up delay for questions
// (60 s, in which each is allowed once) passes in 3 s.
#include <ptxtest/installed_product.h>

#include <ptxtest/alert_manager.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace servicetest {
namespace {

using ptxtest::Program;

// The verdict the core got for a connection of `program` to `remote` (FireCoreAsk's
// line), empty when it got none; asked again while no core runs yet.
std::string Verdict(const std::filesystem::path& root, const std::string& program, const std::string& remote) {
  std::string verdict;
  ptxtest::Eventually([&] {
    Program ask = ptxtest::AskCore(root, {program, remote});
    bool noCore = false;
    ptxtest::Eventually([&] {
      const std::string& output = ask.Output();
      noCore = output.find("FireCoreAsk: no running firewall core") != std::string::npos;
      const std::size_t at = output.find("verdict: ");
      const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
      if (end != std::string::npos) verdict = output.substr(at + 9, end - at - 9);
      return noCore || !verdict.empty();
    });
    return !noCore;
  });
  return verdict;
}

TEST(MainJobReputation, TheCloudOfTheRootRatesConnectionsOnceTheSdkHasStarted) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // the alert program and the bus broker, started detached
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  ptxtest::ScriptAlertUser("* default 0\n");
  Program cloud = ptxtest::StandInCloud(root.path());
  ASSERT_TRUE(cloud.Says(ptxtest::kCloudListens)) << cloud.Output();
  Program host = ptxtest::ConsoleServiceHost(root.path(), {"--log"});  // as scripts/run.sh runs it
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();

  EXPECT_EQ(Verdict(root.path(), "SYSTEM", "203.0.113.66"), "FW_ACTION_ALLOW") << "nothing rates it yet";
  ASSERT_TRUE(host.Says("[SqSDK] Action was allowed because Sq was not started yet. IPAddress: 203.0.113.66"))
      << host.Output();
  ASSERT_TRUE(host.Says("HvSvHost: the reputation SDK has started")) << host.Output();

  // Once the engine's start-up delay is over, the cloud rates each new address.
  EXPECT_TRUE(ptxtest::Eventually(
      [&] { return Verdict(root.path(), "SYSTEM", "203.0.113.66") == "FW_ACTION_BLOCK_AND_RESET_CONNECTION"; }))
      << host.Output();
  EXPECT_TRUE(cloud.Says("LoopbackCloud: rated 10.0.0.2:50000 -> 203.0.113.66:443: scores 15 and 127")) << cloud.Output();
  EXPECT_EQ(Verdict(root.path(), "SYSTEM", "198.51.100.7"), "FW_ACTION_ALLOW");
  EXPECT_TRUE(cloud.Says("LoopbackCloud: rated 10.0.0.2:50000 -> 198.51.100.7:443: scores 15 and 40")) << cloud.Output();
  // The table's program, denied by the application-reputation service's online database.
  EXPECT_EQ(Verdict(root.path(), "C:\\Apps\\trojan.exe", "198.51.100.7"), "FW_ACTION_BLOCK_AND_RESET_CONNECTION");
  EXPECT_TRUE(host.Says("[QXAPI] Online database check returned result for C:\\Apps\\trojan.exe: [HVQX_APP_DENY]"))
      << host.Output();

  host.Signal(SIGINT);
  EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
  cloud.Signal(SIGTERM);
  EXPECT_TRUE(cloud.Says("LoopbackCloud: stopped")) << cloud.Output();
  EXPECT_EQ(cloud.ExitCode(), 0);
}

}  // namespace
}  // namespace servicetest
