// The edge-traversal flags a pushed copy takes from the Windows Firewall's rules.
#include "engine/tests/engine_fixture.h"
#include "shared/base/init_com.h"

#include <ptxtest/build_file.h>
#include <ptxtest/windows_firewall.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine_test {
namespace {

constexpr char16_t kBrowser[] = u"C:\\Program Files\\Browser\\browser.exe";
constexpr char16_t kGame[] = u"C:\\Games\\game.exe";
constexpr char16_t kEditor[] = u"C:\\Tools\\editor.exe";
constexpr char16_t kChat[] = u"C:\\Tools\\chat.exe";

plat::netfw::Rule EdgeRule(std::u16string application, bool enabled, bool edgeTraversal) {
  plat::netfw::Rule rule;
  rule.name = u"rule for " + application;
  rule.applicationName = std::move(application);
  rule.enabled = enabled;
  rule.edgeTraversal = edgeTraversal;
  return rule;
}

// Settings with one program rule per path, at the permissions given.
std::unique_ptr<CPTXSettings> Programs(const std::vector<std::pair<std::u16string, DWORD>>& programs) {
  auto settings = std::make_unique<CPTXSettings>(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  for (const auto& [path, permission] : programs) {
    auto rule = std::make_unique<CPTXAppRule>();
    rule->path = path;
    rule->permission = permission;
    settings->appRules.push_back(std::move(rule));
  }
  return settings;
}

std::vector<LONG> Flags(const CPTXSettings& settings) {
  std::vector<LONG> flags;
  for (const auto& rule : settings.appRules) flags.push_back(rule->edgeTraversal);
  return flags;
}

class EdgeTraversalScan : public EngineTest {
 protected:
  EdgeTraversalScan() { ptxtest::InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY)); }

  CInitCom com_;  // the engine thread's apartment
};

TEST_F(EdgeTraversalScan, FullAccessAndEnabledEdgeRulesNamingAProgramMarkIt) {
  // The game's rule names it in other letter case; the editor's rule is off; the chat's
  // rule allows no edge traversal; a rule without a program still turns Teredo on.
  ptxtest::SetWindowsFirewallRules(std::vector{EdgeRule(u"c:\\games\\GAME.exe", true, true),
                                               EdgeRule(kEditor, false, true), EdgeRule(kChat, true, false),
                                               EdgeRule(u"", true, true)});
  auto settings = Programs({{kBrowser, PERMISSION_FULL},
                            {kGame, 0x102},
                            {kEditor, 0x102},
                            {kChat, PERMISSION_FULL | 0x100}});
  settings->appRules[2]->edgeTraversal = 1;  // left from an earlier scan
  engine.ScanEdgeTraversalRules(*settings);
  EXPECT_EQ(Flags(*settings), (std::vector<LONG>{1, 1, 0, 0}));
  EXPECT_EQ(settings->m_dwEnableTeredo, 1u);
}

TEST_F(EdgeTraversalScan, WithoutEdgeRulesTeredoIsOff) {
  ptxtest::SetWindowsFirewallRules(std::vector{EdgeRule(kGame, true, false)});
  auto settings = Programs({{kGame, 0x102}});
  settings->m_dwEnableTeredo = 1;
  settings->appRules[0]->edgeTraversal = 1;  // left from an earlier scan
  engine.ScanEdgeTraversalRules(*settings);
  EXPECT_EQ(Flags(*settings), std::vector<LONG>{0});
  EXPECT_EQ(settings->m_dwEnableTeredo, 0u);
}

TEST_F(EdgeTraversalScan, AFirewallThatCannotBeReachedLeavesTheFlagsAndLogs) {
  ptxtest::FailWindowsFirewallCall(u"INetFwPolicy2::get_Rules", E_ACCESSDENIED);
  // What an earlier scan left stays: a scan would clear the game's flag and Teredo, and
  // set the browser's.
  auto settings = Programs({{kBrowser, PERMISSION_FULL}, {kGame, 0x102}});
  settings->appRules[1]->edgeTraversal = 1;
  settings->m_dwEnableTeredo = 1;
  engine.ScanEdgeTraversalRules(*settings);
  EXPECT_EQ(Flags(*settings), (std::vector<LONG>{0, 1}));
  EXPECT_EQ(settings->m_dwEnableTeredo, 1u);
  EXPECT_EQ(engine.Lines().back().text.rfind(u"INetFwPolicy2::get_Rules() returned error: 0x80070005 ", 0), 0u);
}

TEST(EdgeTraversalBeforeVista, NoScanIsMade) {
  ptxtest::ScopedMachineRoot root;
  plat::SetMachineSetting("os.major", "5");
  plat::SetMachineSetting("os.minor", "1");
  ptxtest::InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY));
  ptxtest::SetWindowsFirewallRules(std::vector{EdgeRule(kGame, true, true)});
  CInitCom com;
  RecordingEngine engine;
  auto settings = Programs({{kBrowser, PERMISSION_FULL}, {kGame, 0x102}, {kChat, 0x102}});
  settings->appRules[2]->edgeTraversal = 1;
  engine.ScanEdgeTraversalRules(*settings);
  EXPECT_EQ(Flags(*settings), (std::vector<LONG>{0, 0, 1}));
  EXPECT_EQ(settings->m_dwEnableTeredo, 0u);
}

}  // namespace
}  // namespace engine_test
