// The script host against the product's automation API on a machine root where the main
// job runs (the service in its console host): a table of command lines, each run as a
// person runs scripts/api.sh, with the lines it must print and its exit code.
#include <ptxtest/installed_product.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ptxtest::Program;

constexpr char kConfig[] = "{AAC05D4F-D3FC-4D85-B706-55ECE9CE6DCA}";
constexpr char kApplication[] = "{01A3B960-21A7-4231-909E-7597D17EF4A5}";

// One run of the script host: what it shows (for the failure trace), the words of its command
// line, the exit code it must end with and the lines it must print.
struct Case {
  const char* what;
  std::vector<std::string> commandLine;
  int exitCode;
  std::vector<std::string> lines;  // regular expressions, each matching a whole line, in order
};

// Splits on '\n' only: a last line without a newline still counts, and a trailing newline adds no
// empty line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the whole file as text; a file that cannot be opened gives empty text, so the check in
// Eventually below simply fails and is tried again.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cases share one running service and run in table order, so later cases see what earlier ones
// did: "the rules enumerated" finds the path that "a rule added through a collection" set, and the
// final check expects that rule in the firewall core's tree.
TEST(ScriptHost, APersonsCallsOfTheAutomationApiOnTheRunningMainJob) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // the bus broker, started detached
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  Program host = ptxtest::ConsoleServiceHost(root.path());
  // Nothing is asked of the automation API before the service reports RUNNING and its data file
  // exists.
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(root.path() / "C/ProgramData/Halvex/PTX/ptx.dat"); }))
      << host.Output();
  // A program on the machine, whose rule the script adds (the rule carries its file's digest).
  std::filesystem::create_directories(root.path() / "C/Apps");
  std::ofstream(root.path() / "C/Apps/notes.exe") << "notes";

  // Exit code 0 means every statement succeeded, 1 a call or the class's creation failed, 2 a
  // statement could not be read.
  const Case cases[] = {
      {"methods with output arguments",
       {kApplication, "GetState(state, result)"},
       0,
       {R"(GetState\(state, result\) = empty)", "  state = 1", R"(  result = 100794368 \(0x06020000\))"}},
      {"a property put and gets",
       {"PtxShm.TrafficMonitor", "RTL = true", "Update", "TrafficGraph"},
       0,
       {"RTL = true: done", "Update = empty", R"(TrafficGraph = "file:///C:/ProgramData/Halvex/PTX/Temp/tr_\d+\.bmp")"}},
      {"a script object the callee fills",
       {"FwCShim.FirewallSettings", "GetState({})"},
       0,
       {R"(GetState\(\{\}\) = 100794368 \(0x06020000\))", R"(  \{\} = \{bOn: true, successful: true\})"}},
      {"a rule added through a collection",
       {kConfig, "GetConfig(106, rules)", "rules.CreateNew(rule)", R"(rule.SetValue(2, "C:\Apps\notes.exe"))",
        "rule.SetValue(3, 2)", "rules.AddItem(rule)", "rules.Apply"},
       0,
       {R"(GetConfig\(106, rules\) = 100794368 \(0x06020000\))", R"(  rules = \[object IHvFWConfigCollection\])",
        R"(rules.CreateNew\(rule\) = 100794368 \(0x06020000\))", R"(  rule = \[object IHvConfig\])",
        R"(rule.SetValue\(2, "C:\\Apps\\notes.exe"\) = 100794368 \(0x06020000\))", R"(rules.Apply = 100794368 \(0x06020000\))"}},
      {"the rules enumerated",
       {kConfig, "GetConfig(106, rules)", "for rule in rules", "rule.GetValue(2, path)"},
       0,
       {R"(for rule in rules: \d+ items \(by _NewEnum\))", R"(\[\d+\] rule = \[object IHvConfig\])",
        R"(      path = "C:\\Apps\\notes.exe")"}},
      {"a name the object does not have",
       {kConfig, "GetConfig(106, rules)", "rules.Frobnicate(1)", "rules.Count"},
       1,
       {R"(rules.Frobnicate\(1\): rules has no member Frobnicate: failed: 0x80020006 \(Unknown name.\))"}},
      {"a call that fails",
       {kConfig, "GetConfig(108, traffic)", "traffic.SetValue(3, 1)"},
       1,
       {R"(traffic.SetValue\(3, 1\): failed: 0x80004001 \(Not implemented\))"}},
      {"an argument of the wrong type", {kConfig, R"(GetConfig("many", rules))"}, 1,
       {R"(GetConfig\("many", rules\): failed: 0x80020005 \(Type mismatch.\) \(argument 1\))"}},
      {"a class that is not registered", {"No.Such.Class", "Count"}, 1,
       {R"(ScriptHost: No.Such.Class cannot be created for scripting: 0x800401F3 \(.*\))"}},
      {"a statement that cannot be read", {kConfig, "GetConfig(106, rules"}, 2,
       {R"re(ScriptHost: "GetConfig\(106, rules": "," or "\)" expected at character 21)re"}},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.what);
    Program scriptHost = ptxtest::ScriptHost(root.path(), run.commandLine);
    // An assertion, not an expectation: a wrong exit code stops the whole test, and the remaining
    // cases are not run.
    ASSERT_EQ(scriptHost.ExitCode(), run.exitCode) << scriptHost.Output();
    const auto lines = LinesOf(scriptHost.Output());
    auto at = lines.begin();
    // The wanted lines must appear in the given order, with any other lines allowed between them;
    // each search starts at the line the previous pattern matched.
    for (const std::string& wanted : run.lines) {
      const std::regex pattern(wanted);
      at = std::find_if(at, lines.end(), [&](const std::string& line) { return std::regex_match(line, pattern); });
      EXPECT_NE(at, lines.end()) << "no line " << wanted << " in its place:\n" << scriptHost.Output();
      // Stops at the first missing line so it is reported once, not again for every pattern after
      // it.
      if (at == lines.end()) break;
    }
    // "rules.Count" is a statement placed after the failing one; if its text appears in the
    // output, the host went on after the failure. Cases without that statement pass this check
    // trivially.
    if (run.exitCode != 0) {
      EXPECT_EQ(scriptHost.Output().find("rules.Count"), std::string::npos) << "the run ends at the failure";
    }
  }
  // The rule the script added is in the firewall core's tree once the service pushed it.
  EXPECT_TRUE(ptxtest::Eventually([&] {
    // The tree holds the path quoted, with each backslash doubled.
    return Contents(root.path() / "platform/firecore.tree").find(R"("C:\\Apps\\notes.exe")") != std::string::npos;
  })) << Contents(root.path() / "platform/firecore.tree");

  // SIGINT stops the console service host, which must still report STOPPED.
  host.Signal(SIGINT);
  EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
}

}  // namespace
