// The three policies as the bridge builds them into a core that lacks them: their groups
// and fixed rules in evaluation order, what a refused call or a missing match list leaves
// out, and the intrusion-detection rules' definition.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <string>

#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

using PolicySkeleton = PolicyTest;

// Drops each line whose first non-space text starts with "match ", and keeps rule lines and blank
// lines with their newlines. For example, "  match port-range local 135 135\n" goes, because its
// first non-space index 2 equals the index of "match ". A rule line that holds "match " further on
// stays.
std::string WithoutMatchLines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(' ') != line.find("match ")) kept += line;
    start = end;
  }
  return kept;
}

// Removes every occurrence and searches again from the start after each erase, so an occurrence
// formed by joining the text around an erased one also goes. WithoutWord("x disabled\n", "
// disabled") gives "x\n".
std::string WithoutWord(std::string text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word)) text.erase(at, word.size());
  return text;
}

// Building all three must give exactly the snapshots. The DHCP rules are appended application
// first, then network, and each is logged at level 1 with status 0.
TEST_F(PolicySkeleton, AFreshCoreGetsTheThreePoliciesOfTheGoldenSnapshots) {
  ptxtest::LogCapture log;
  BuildAll();
  EXPECT_EQ(PolicyText(HVXID_POLICY_APPLICATION), Golden("application_policy.txt"));
  EXPECT_EQ(PolicyText(HVXID_POLICY_NETWORK), Golden("network_policy.txt"));
  EXPECT_EQ(PolicyText(HVXID_POLICY_IDS), Golden("ids_policy.txt"));
  EXPECT_THAT(log.LinesOf(u"CFireCore::AddDhcpRule"),
              ElementsAre(ptxtest::LogLine{1, u"CFireCore::AddDhcpRule",
                                           "Add DHCP rule HVXID_ALLOW_DHCP_APPLICATIONPOLICY, FWSTATUS = 0"},
                          ptxtest::LogLine{1, u"CFireCore::AddDhcpRule",
                                           "Add DHCP rule HVXID_ALLOW_DHCP_NETWORKPOLICY, FWSTATUS = 0"}));
}

// With connected standby set, the two ask rules differ from the snapshot only by the word "
// disabled". The final comparison removes both rules from each side to check that every other
// application rule is unchanged.
TEST_F(PolicySkeleton, InConnectedStandbyBothAskRulesAreBuiltDisabled) {
  settings_.connectedStandby = 1;
  ASSERT_TRUE(bridge_.BuildApplicationPolicy(settings_));
  const std::string golden = Golden("application_policy.txt");
  for (const char16_t* name : {u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN", u"HVXID_ASK_POINTPRODUCT"}) {
    const std::string rule = RuleText(name);
    EXPECT_NE(rule.find(" disabled"), std::string::npos) << rule;
    EXPECT_EQ(WithoutWord(rule, " disabled"), RuleText(golden, name));
  }
  EXPECT_EQ(WithoutRules(PolicyText(HVXID_POLICY_APPLICATION),
                         {u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN", u"HVXID_ASK_POINTPRODUCT"}),
            WithoutRules(golden, {u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN", u"HVXID_ASK_POINTPRODUCT"}));
}

// A refused call leaves out its rule alone (or fails the build when it is AddPolicy), and
// is logged with its own text; a DHCP rule's append is logged at level 1 whatever it gives.
TEST_F(PolicySkeleton, ARefusedCallLeavesOutOnlyItsRuleAndIsLogged) {
  // nth picks which call of the operation the core refuses, and leftOut is the rule's name in the
  // snapshot. function is the logger whose lines must include line, and line's first member is the
  // log level: 4 for a failed add, 1 for the DHCP append.
  const struct {
    const char* what;
    HvxIdIndex policy;
    const char* operation;
    unsigned nth;
    std::u16string leftOut;  // empty: the policy is missing
    const char16_t* function;
    ptxtest::LogLine line;
  } cases[] = {
      {"the fifth top-level rule",
       HVXID_POLICY_APPLICATION,
       "IPolicyBuilder::AddRule",
       5,
       u"HVXID_SOLVIQUE_BLOCK_RULE",
       u"CFireCore::BuildApplicationPolicy",
       {4, u"CFireCore::BuildApplicationPolicy",
        "Add rule HVXID_SOLVIQUE_BLOCK_RULE into policy HVXID_POLICY_APPLICATION failed: 0x80000001 "
        "[FWSTATUS_FAILURE]"}},
      {"the DHCP rule",
       HVXID_POLICY_APPLICATION,
       "IPolicyBuilder::AddRule",
       4,
       u"HVXID_ALLOW_DHCP_APPLICATIONPOLICY",
       u"CFireCore::AddDhcpRule",
       {1, u"CFireCore::AddDhcpRule", "Add DHCP rule HVXID_ALLOW_DHCP_APPLICATIONPOLICY, FWSTATUS = -2147483647"}},
      {"a rule into a group",
       HVXID_POLICY_NETWORK,
       "IPolicyBuilder::AddRuleToGroup",
       9,
       u"HVXID_SOLVIQUE_ALLOW_RULE",
       u"CFireCore::BuildNetworkPolicy",
       {4, u"CFireCore::BuildNetworkPolicy",
        "Add rule HVXID_SOLVIQUE_ALLOW_RULE into group HVXID_UNKNOWN_APPS_GROUP failed: 0x80000001 "
        "[FWSTATUS_FAILURE]"}},
      {"an ICMP group rule",
       HVXID_POLICY_NETWORK,
       "IPolicyBuilder::AddRuleToGroup",
       1,
       u"HVXID_ICMP_ALLOW_LOCAL_IP",
       u"CFireCore::BuildNetworkPolicy",
       {4, u"CFireCore::BuildNetworkPolicy",
        "Update policy HVXID_ICMP_GROUP with icmp allowing local ip rule failed: 0x80000001 [FWSTATUS_FAILURE]"}},
      {"an IDS rule",
       HVXID_POLICY_IDS,
       "IPolicyBuilder::AddRule",
       5,
       u"HVXID_IDS_PPTP",
       u"CFireCore::BuildIdsPolicy",
       {4, u"CFireCore::BuildIdsPolicy",
        "Add rule HVXID_IDS_PPTP into policy HVXID_POLICY_IDS failed: 0x80000001 [FWSTATUS_FAILURE]"}},
      {"the policy",
       HVXID_POLICY_IDS,
       "IPolicyManager::AddPolicy",
       1,
       u"",
       u"CFireCore::BuildIdsPolicy",
       {4, u"CFireCore::BuildIdsPolicy", "Add policy HVXID_POLICY_IDS failed: 0x80000001 [FWSTATUS_FAILURE]"}},
  };
  // Maps each policy to its snapshot file and its build call, so one loop can drive every case;
  // only the application build takes the settings.
  const std::map<HvxIdIndex, std::pair<const char*, std::function<bool()>>> builders = {
      {HVXID_POLICY_APPLICATION,
       {"application_policy.txt", [this] { return bridge_.BuildApplicationPolicy(settings_); }}},
      {HVXID_POLICY_NETWORK, {"network_policy.txt", [this] { return bridge_.BuildNetworkPolicy(); }}},
      {HVXID_POLICY_IDS, {"ids_policy.txt", [this] { return bridge_.BuildIdsPolicy(); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reloads the core, so rules built by the previous case are not in the compared
    // text.
    ASSERT_TRUE(control().LoadSnapshot("", nullptr));
    ptxtest::LogCapture log;
    // With false, only the nth call is refused, so exactly one rule is left out. The match-list
    // test below passes true, which refuses every call from the nth on.
    ASSERT_TRUE(control().FailCall(c.operation, c.nth, FWSTATUS_FAILURE, false));
    const auto& [golden, build] = builders.at(c.policy);
    // A refused rule still leaves the build successful. Only a refused AddPolicy makes it return
    // false and leaves no policy text at all.
    EXPECT_EQ(build(), !c.leftOut.empty());
    EXPECT_EQ(PolicyText(c.policy), c.leftOut.empty() ? "" : WithoutRules(Golden(golden), {c.leftOut}));
    // The DHCP line prints the status signed: 0x80000001 as a 32-bit int is 2147483649 -
    // 4294967296 = -2147483647. The other lines print it in hex with its name.
    EXPECT_THAT(log.LinesOf(c.function), Contains(c.line));
  }
}

// Three ways to have no builder are tried: a double with no core, a refused GetPolicyBuilder and a
// refused GetPolicyManager. Each build returns false and the core's snapshot stays empty.
TEST_F(PolicySkeleton, WithoutAPolicyManagerOrBuilderNothingIsBuilt) {
  EngineDouble unbound;
  EXPECT_FALSE(unbound.BuildNetworkPolicy()) << "no core";
  ASSERT_TRUE(control().FailCall("IPolicyManager::GetPolicyBuilder", 1, FWSTATUS_RESOURCES, false));
  EXPECT_FALSE(bridge_.BuildApplicationPolicy(settings_));
  ASSERT_TRUE(control().FailCall("IControl::GetPolicyManager", 1, FWSTATUS_RESOURCES, false));
  EXPECT_FALSE(bridge_.BuildIdsPolicy());
  EXPECT_EQ(control().Snapshot(), "");
}

// With no match list from the nth rule on, the rules that need matches are left out;
// boot-time protection and the IDS rules go in without theirs.
TEST_F(PolicySkeleton, WithoutMatchListsTheRulesThatNeedMatchesAreLeftOut) {
  // For nth 3 the first two match lists still come, so the DHCP and known-domain ask rules keep
  // theirs and only the later three rules go. For nth 1 all five go.
  const struct {
    unsigned nth;
    std::vector<std::u16string> leftOut;
  } cases[] = {
      {3, {u"HVXID_ASK_POINTPRODUCT", u"HVXID_ALLOW_ARP", u"HVXID_ALLOW_OTHER_PROTO"}},
      {1,
       {u"HVXID_ALLOW_DHCP_APPLICATIONPOLICY", u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN", u"HVXID_ASK_POINTPRODUCT",
        u"HVXID_ALLOW_ARP", u"HVXID_ALLOW_OTHER_PROTO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nth);
    ASSERT_TRUE(control().LoadSnapshot("", nullptr));
    ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", c.nth, FWSTATUS_FAILURE, true));
    ASSERT_TRUE(bridge_.BuildApplicationPolicy(settings_));
    // Cleared before the next case sets its own failure, since a lasting failure would otherwise
    // carry over into it.
    control().ClearFailures();
    // Boot-time protection stays in both cases but loses its match lines, so the expected text
    // drops its matches as well as the left-out rules.
    EXPECT_EQ(
        PolicyText(HVXID_POLICY_APPLICATION),
        WithoutMatchesOf(WithoutRules(Golden("application_policy.txt"), c.leftOut), u"HVXID_BOOTTIME_PROTECTION"));
  }

  // With every match list refused, the network policy loses each rule that needs matches. The IDS
  // policy keeps all its rules and loses only their match lines, which WithoutMatchLines
  // reproduces from the snapshot.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  ASSERT_TRUE(bridge_.BuildNetworkPolicy());
  ASSERT_TRUE(bridge_.BuildIdsPolicy());
  EXPECT_EQ(
      PolicyText(HVXID_POLICY_NETWORK),
      WithoutRules(Golden("network_policy.txt"),
                   {u"HVXID_ALLOW_DHCP_NETWORKPOLICY", u"HVXID_CHECK_ICMP", u"HVXID_CHECK_ICMPv6",
                    u"HVXID_CHECK_STANDARD_IPS_BY_TCP", u"HVXID_CHECK_STANDARD_IPS_BY_UDP", u"HVXID_STEALTH_MODE",
                    u"HVXID_CHECK_TCP_PORTS", u"HVXID_CHECK_UDP_PORTS", u"HVXID_ALLOW_ARP",
                    u"HVXID_CHECK_TRANSIT_PACKETS_RULE", u"HVXID_CHECK_UNKNOWN_APPS", u"HVXID_BLOCK_UNKNOWN_APP_RULE",
                    u"HVXID_CHECK_FORWARDED_TCP_PORTS", u"HVXID_CHECK_FORWARDED_UDP_PORTS"}));
  EXPECT_EQ(PolicyText(HVXID_POLICY_IDS), WithoutMatchLines(Golden("ids_policy.txt")));
}

// Only the first uid is accepted; the plug-in's, another fixed rule's, the policy's and the last
// uid are refused. HVXID_IDS_SMBDIE is the rule each time, so BuildIdsRule's result follows the
// uid alone.
TEST_F(PolicySkeleton, AnIdsRuleIsDefinedOnlyForAnIntrusionDetectionUid) {
  ASSERT_TRUE(bridge_.BuildIdsPolicy());
  const Bound bound = Bind();
  HvxFire::IRuleBuilder* builder = nullptr;
  ASSERT_EQ(bound.manager->GetRuleBuilder(&builder), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IRuleBuilder> held(builder);
  const GUID idsPolicy = bridge_.GetHvxId(HVXID_POLICY_IDS);
  const struct {
    const char* what;
    GUID uid;
    bool defined;
  } cases[] = {
      {"an IDS rule", Uid(u"{50585450-0003-0000-000E-102030405060}"), true},
      {"the IDS plug-in", bridge_.GetHvxId(HVXID_IDS_PLUGIN), false},
      {"another fixed rule", bridge_.GetHvxId(HVXID_OPEN_MODE), false},
      {"the IDS policy", idsPolicy, false},
      {"no identifier", Uid(u"{50585450-0003-0000-0009-102030405060}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Describing the builder first gives it stale content. The update below then shows whether a
    // refused BuildIdsRule left the builder reset or an accepted one replaced its content.
    Describe(builder, bridge_.GetHvxId(HVXID_IDS_SMBDIE), u"left over", FW_ACTION_ALLOW);
    EXPECT_EQ(bridge_.BuildIdsRule(builder, HVXID_IDS_SMBDIE, &c.uid), c.defined);
    // A builder left reset has no uid, which the core refuses.
    EXPECT_EQ(bound.manager->UpdateRule(&idsPolicy, builder), c.defined ? FWSTATUS_SUCCESS : FWSTATUS_INVALID_RULE_UID);
  }
  // The accepted case updates HVXID_IDS_SMBDIE with what BuildIdsRule produced. The policy still
  // matching the snapshot shows that this equals the rule that BuildIdsPolicy made.
  EXPECT_EQ(PolicyText(HVXID_POLICY_IDS), Golden("ids_policy.txt")) << "each rule sent as it was built";
}

}  // namespace
}  // namespace firecore_test
