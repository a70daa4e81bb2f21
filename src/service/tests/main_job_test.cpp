// The main job end to end, as scripts/run.sh runs it: a fresh machine root set up by the
// stand-in installer, then the shared service host's console program running the
// firewall service with the real engine library on the stand-in firewall core, stopped
// by Ctrl-C; what the host shows of the service's log and of the core's saved tree. The
// host runs with its clock sped up, so the service's start delay passes in real
// milliseconds.
#include <ptxtest/installed_product.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace servicetest {
namespace {

using ptxtest::ConsoleServiceHost;
using ptxtest::InstallProduct;
using ptxtest::Program;

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line the host prints for each save of the core's tree that holds the three policies.
constexpr char kTreeSaved[] =
    "HvSvHost: firewall core tree saved: policies \"HVXID_POLICY_APPLICATION\", \"HVXID_POLICY_NETWORK\", "
    "\"HVXID_POLICY_IDS\"; ";

// The network policy's trusted-address rule once the engine has found the stand-in core's
// first network (172.16.19.97/24) and trusted it.
constexpr char kTrustedSubnet[] =
    "\"HVXID_CHECK_TRUSTED_IPS\" ALLOW\n    match address-range remote 172.16.19.0 172.16.19.255\n";
// The reputation rules' ignored addresses once the engine has read the subnets of both of
// the stand-in core's adapters (172.16.19.97/24 and 192.168.63.1/24).
constexpr char kLocalSubnets[] =
    "      match address-range remote 172.16.19.0 172.16.19.255\n"
    "      match address-range remote 192.168.63.0 192.168.63.255\n";

// The network policy's rule for the second network, which the engine takes as a standard
// one (its own rule, made once the engine has found it).
constexpr char kStandardSubnet[] =
    "\"HVXID_CHECK_STANDARD_IPS\" JUMP {50585450-0002-0007-0000-102030405060}\n"
    "      match address-range remote 192.168.63.0 192.168.63.255\n";

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a line is one of the product's log as the host shows it.
bool IsLogLine(const std::string& line) {
  static const std::regex logLine(R"(\d\d:\d\d:\d\d\.\d{3} \S+ \((Normal|Warning|Information|Error|Critical)\) \S+: .*)");
  return std::regex_match(line, logLine);
}

// Whether the host has shown no further save of the core's tree for a second, within the
// patience: the tree is what it stays.
bool SavesHaveSettled(Program& host) {
  std::size_t seen = 0;
  auto since = std::chrono::steady_clock::now();
  return ptxtest::Eventually([&] {
    const auto lines = Lines(host.Output());
    const auto saves = static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("HvSvHost: firewall core"); }));
    if (saves != seen) {
      seen = saves;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
  });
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

TEST(MainJob, TheConsoleHostShowsTheServicesLogAndEachSaveOfTheCoresTree) {
  const ptxtest::ScopedMachineRoot root;
  const auto snapshot = root.path() / "platform/firecore.tree";
  ASSERT_NO_FATAL_FAILURE(InstallProduct(root.path()));

  Program host = ConsoleServiceHost(root.path(), {"--log=4"});
  ASSERT_TRUE(host.Says(kTreeSaved)) << host.Output();
  // The engine finds the core's networks some time after its first push, trusts the first
  // one's subnet, takes the second as a standard one and ignores both adapters' subnets,
  // with pushes of its own; on a loaded machine these can come after a quiet second, so the
  // test waits for the tree that holds them before it lets the saves settle.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    const std::string tree = Contents(snapshot);
    return tree.find(kTrustedSubnet) != std::string::npos && tree.find(kLocalSubnets) != std::string::npos &&
           tree.find(kStandardSubnet) != std::string::npos;
  })) << Contents(snapshot) << host.Output();
  // The tree is saved while the service runs, and the stop saves it again as it stands.
  ASSERT_TRUE(SavesHaveSettled(host)) << host.Output();
  const std::string running = Contents(snapshot);
  EXPECT_NE(running.find("\"HVXID_POLICY_APPLICATION\""), std::string::npos) << running;
  host.Signal(SIGINT);
  EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();
  EXPECT_EQ(Contents(snapshot), running) << "nothing changed the tree after its last save";

  // Every line is whole: the host's own, or one of the log at level 4 and above (and the
  // information that passes at any level).
  const auto lines = Lines(host.Output());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("HvSvHost: ") || IsLogLine(line)) << "a line cut or mixed: " << line;
    EXPECT_TRUE(line.find(" (Normal) ") == std::string::npos && line.find(" (Warning) ") == std::string::npos)
        << "below the level: " << line;
  }
  // The engine's start-up as it logged it, then the save of its first push, and its stop.
  const char* const inOrder[] = {
      "PTXSvc (Information) CPTXSubSystem::HvServiceMain: -----> CPTXSubSystem::HvServiceMain entered",
      "PTXSvc (Information) CPTXModule::StarProc: Service Control was started with hr = 0x0",
      "PtxEvt (Information) CFireCore::LogV: Starting PTXCore 18080128 on OS ",
      "PtxEvt (Information) CFireCore::LogV: Pushing settings (version: 18080128/",
      kTreeSaved,
      "HvSvHost: stopping HvPTXSvc",
      "PtxEvt (Information) CFireCore::LogV: PTXCore is stopping and deiniting firecore",
  };
  auto at = lines.begin();
  for (const char* text : inOrder) {
    at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    EXPECT_NE(at, lines.end()) << "not shown in its place: " << text << "\n" << host.Output();
    if (at == lines.end()) break;
  }
}

TEST(MainJob, AtLogLevelZeroOrAnUnknownLevelNoLogIsShownAndTheServiceRunsTheSame) {
  const ptxtest::ScopedMachineRoot root;
  ASSERT_NO_FATAL_FAILURE(InstallProduct(root.path()));
  const struct {
    const char* option;
    const char* said;
  } cases[] = {
      {"--log=0", "HvSvHost: machine root "},
      {"--log=seven", "HvSvHost: \"seven\" is no log level (0 to 6); the log is not shown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Program host = ConsoleServiceHost(root.path(), {"--log", c.option});
    EXPECT_TRUE(host.Says(c.said)) << host.Output();
    // Whether anyone watches or not, the service pushes its tree and stops as asked.
    ASSERT_TRUE(host.Says(kTreeSaved)) << host.Output();
    host.Signal(SIGINT);
    EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
    EXPECT_EQ(host.ExitCode(), 0) << host.Output();
    for (const auto& line : Lines(host.Output())) EXPECT_FALSE(IsLogLine(line)) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "C/ProgramData/Halvex/HVLOGS/ETW/hvlogs.etl"))
      << "no trace session ran";
}

}  // namespace
}  // namespace servicetest
