// The push of whole settings into the core: the tree a first push leaves in an empty core
// (golden snapshots), repeat pushes, the policies' deletion and rebuilding, the reply-time
// floor, the ask-rule switch, and what the push reports when the core cannot be reached.
#include <gmock/gmock.h>

#include <sstream>
#include <string>

#include "firecore/policy/rule_uids.h"
#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::Contains;

// Push tests on the policy fixture: each starts with a fresh core, and control() gives its
// snapshot, call counts and injected failures.
class PolicyPush : public PolicyTest {
 protected:
  // One program of each permission, IP rules of each level and kind, open, standard-only,
  // closed and forwarded services, a reputation cache of three and two local addresses.
  void FillSettings() {
    // Each program has its own hash byte, 0x10 to 0x15, so its MD5 is sixteen copies of that byte.
    AddProgram(u"C:\\Apps\\blocked.exe", 0x10, PERMISSION_BLOCK_OR_ASK);
    AddProgram(u"C:\\Apps\\outbound.exe", 0x11, PERMISSION_OUTBOUND_ONLY).enableSq = 0;
    AddProgram(u"C:\\Apps\\full.exe", 0x12, PERMISSION_FULL, 2);
    AddProgram(u"C:\\Apps\\once.exe", 0x13, PERMISSION_ALLOW_ONCE);
    AddProgram(u"C:\\Apps\\denied.exe", 0x14, PERMISSION_DENY_ONCE);
    AddProgram(u"C:\\Apps\\forced.exe", 0x15, PERMISSION_FULL | FLAG_FORCE_DECIDER);
    // Engine-side flag, set on the bridge rather than in settings_.
    bridge_.sqEnabled = TRUE;
    SetGatewayMacs({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
    AddIpV4Rule(NETWORK_TYPE_HOME, {10, 0, 0, 1}, {10, 0, 0, 9}, u"home");
    AddIpV6Rule(NETWORK_TYPE_HOME, {0xFD}, 8, u"home v6");
    AddIpV4Rule(NETWORK_TYPE_WORK, {192, 168, 1, 0}, {192, 168, 1, 255}, u"work");
    AddIpV4Rule(NETWORK_TYPE_PUBLIC, {172, 16, 0, 1}, {172, 16, 0, 2}, u"public");
    AddIpV4Rule(NETWORK_TYPE_PUBLIC, {198, 51, 100, 7}, {198, 51, 100, 7}, u"rated good").sqFlag = 1;
    AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 113, 0}, {203, 0, 113, 255}, u"banned");
    AddIpV6Rule(NETWORK_TYPE_BANNED, {0x20, 0x01, 0x0D, 0xB8}, 32, u"banned v6");
    AddIpV4Rule(NETWORK_TYPE_BANNED, {192, 0, 2, 66}, {192, 0, 2, 66}, u"rated bad").sqFlag = 1;
    // Expiration one tick before the fake clock's default tick count, so this rule is already
    // expired when pushed.
    AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 114, 1}, {203, 0, 114, 1}, u"expired").expiration =
        ptxtest::FakeClock::kDefaultSystemTicks - 1;
    AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 115, 1}, {203, 0, 115, 1}, u"disabled").enabled = 0;
    CPTXIPRule& otherLan = AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 116, 1}, {203, 0, 116, 1}, u"other lan");
    // A six-byte MAC starting 0x02, unlike the gateway MAC set above.
    otherLan.macBytes[0] = 0x02;
    otherLan.macLength = 6;
    AddService(u"Remote Desktop", true, false, false, u"3389", u"3389");
    AddService(u"File Sharing", true, true, false, u"139,445", u"137-138");
    AddService(u"Telnet", false, false, false, u"23", u"");
    AddService(u"Web", true, false, true, u"80,443", u"443");
    // Three entries covering protocols 6 and 17, both directions, and allow, block-and-reset and
    // invalid verdicts.
    bridge_.sqCache = {CacheEntry({198, 51, 100, 20}, 443, 6, 0, FW_ACTION_ALLOW),
                       CacheEntry({198, 51, 100, 21}, 53, 17, 1, FW_ACTION_BLOCK_AND_RESET_CONNECTION),
                       CacheEntry({198, 51, 100, 22}, 8080, 6, 1, FW_ACTION_INVALID)};
    for (const auto& rule : settings_.ipRules) bridge_.ipRules.push_back(*rule);  // the engine's own copy
    // The IPv6 local address lies inside the 2001:db8::/32 prefix of the banned v6 rule.
    bridge_.SetLocalAddresses({V4(192, 168, 1, 10), MakeV6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10})});
  }

  // Builds one reputation cache entry for an IPv4 address; inbound is 0 or 1 as used above.
  static SolviqueCacheEntry CacheEntry(std::array<BYTE, 4> address, USHORT port, BYTE protocol, BYTE inbound,
                                       DWORD verdict) {
    SolviqueCacheEntry entry;
    entry.address = V4(address[0], address[1], address[2], address[3]);
    entry.port = port;
    entry.protocol = protocol;
    entry.inbound = inbound;
    entry.verdict = verdict;
    return entry;
  }
  // Only the address bytes and version are set; every other field stays value-initialized.
  static FireAddress MakeV6(std::array<BYTE, 16> bytes) {
    FireAddress address{};
    std::copy(bytes.begin(), bytes.end(), address.address);
    address.version = 6;
    return address;
  }

  std::string Tree() { return WithOwnProcessMasked(control().Snapshot()); }
  unsigned Calls(const char* operation) { return control().CallCount(operation); }

  // A first push into the empty core gives the golden tree; a second changes nothing.
  void ExpectGoldenPush(CPTXSettings& settings, const char* golden) {
    // The golden comparison masks the process id, while the repeat check compares two snapshots of
    // the same run exactly.
    ASSERT_TRUE(bridge_.PushSettings(settings, false));
    const std::string first = control().Snapshot();
    EXPECT_EQ(WithOwnProcessMasked(first), Golden(golden));
    ASSERT_TRUE(bridge_.PushSettings(settings, false));
    EXPECT_EQ(control().Snapshot(), first);
  }
};

TEST_F(PolicyPush, AFirstPushOfEmptySettingsGivesTheGoldenTreeAndARepeatChangesNothing) {
  // Settings parsed from an empty ptx document, not the fixture's default object.
  CPTXSettings empty(u"<ptx></ptx>", PTX_SETTINGS_RUNTIME);
  ExpectGoldenPush(empty, "push_empty.txt");
}

TEST_F(PolicyPush, AFirstPushOfEveryKindOfRuleGivesTheGoldenTreeAndARepeatChangesNothing) {
  FillSettings();
  ExpectGoldenPush(settings_, "push_full.txt");
}

TEST_F(PolicyPush, TheFirewallOffDeletesThePoliciesAndOnAgainBuildsThem) {
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  const std::string built = control().Snapshot();
  settings_.enableFirewall = 0;
  ptxtest::LogCapture log;
  EXPECT_TRUE(bridge_.PushSettings(settings_, false));
  for (HvxIdIndex policy : {HVXID_POLICY_APPLICATION, HVXID_POLICY_NETWORK, HVXID_POLICY_IDS})
    EXPECT_EQ(PolicyText(policy), "");
  // PushSettings logs the cause of the deletion at level 1.
  EXPECT_THAT(log.LinesOf(u"CFireCore::PushSettings"),
              Contains(ptxtest::LogLine{1, u"CFireCore::PushSettings",
                                        "Policies is deleted from FireCore because GetEnableFirewall = 0"}));
  settings_.enableFirewall = 1;
  EXPECT_TRUE(bridge_.PushSettings(settings_, false));
  // Rebuilding from the same settings gives identical text.
  EXPECT_EQ(control().Snapshot(), built);
}

TEST_F(PolicyPush, OnlyMissingPoliciesAreBuiltAndDeletingRebuildsAllInOnePush) {
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  const std::string built = control().Snapshot();
  // One AddPolicy call per policy.
  ASSERT_EQ(Calls("IPolicyManager::AddPolicy"), 3u);

  {
    // The IDS policy is deleted directly through a bound manager, outside the bridge.
    const Bound bound = Bind();
    ASSERT_EQ(bound.manager->DeletePolicy(&bridge_.GetHvxId(HVXID_POLICY_IDS)), FWSTATUS_SUCCESS);
  }
  EXPECT_TRUE(bridge_.PushSettings(settings_, false));
  // 3 + 1: the existing application and network policies are not added again.
  EXPECT_EQ(Calls("IPolicyManager::AddPolicy"), 4u) << "the IDS policy alone";
  EXPECT_EQ(control().Snapshot(), built);

  EXPECT_TRUE(bridge_.PushSettings(settings_, true));
  // One call from the direct delete plus three from the deleting push; AddPolicy likewise reaches
  // 4 + 3 = 7.
  EXPECT_EQ(Calls("IPolicyManager::DeletePolicy"), 4u);
  EXPECT_EQ(Calls("IPolicyManager::AddPolicy"), 7u);
  EXPECT_EQ(control().Snapshot(), built);
}

TEST_F(PolicyPush, DeletePoliciesReportsWhetherAllThreeWent) {
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  // Only the second DeletePolicy call fails. Deletion runs application, network, IDS, so the
  // network policy is the one that stays.
  ASSERT_TRUE(control().FailCall("IPolicyManager::DeletePolicy", 2, FWSTATUS_FAILURE, false));
  ptxtest::LogCapture log;
  EXPECT_FALSE(bridge_.DeletePolicies());
  EXPECT_EQ(PolicyText(HVXID_POLICY_APPLICATION), "");
  EXPECT_NE(PolicyText(HVXID_POLICY_NETWORK), "") << "the failed one stays";
  EXPECT_EQ(PolicyText(HVXID_POLICY_IDS), "");
  EXPECT_THAT(log.LinesOf(u"CFireCore::DeletePolicies"),
              Contains(ptxtest::LogLine{4, u"CFireCore::DeletePolicies",
                                        "Delete network policy failed: 0x80000001 [FWSTATUS_FAILURE]"}));
  // The two missing policies fail to delete again, so false is reported although the network
  // policy is now removed.
  EXPECT_FALSE(bridge_.DeletePolicies()) << "two of them are gone already";
  EXPECT_EQ(PolicyText(HVXID_POLICY_NETWORK), "");
  // After a rebuild all three policies exist, and deletion reports true.
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  EXPECT_TRUE(bridge_.DeletePolicies());
}

TEST_F(PolicyPush, TheReplyTimeIsOnlyEverRaisedTo600) {
  const struct {
    DWORD before;
    DWORD after;
  } cases[] = {{599, 600}, {600, 600}, {900, 900}, {0, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    control().SetMaxPointProductReplyTime(c.before);
    EXPECT_TRUE(bridge_.EnsureMaxPointProductReplyTime());
    EXPECT_EQ(control().MaxPointProductReplyTime(), c.after);
  }
}

TEST_F(PolicyPush, ACoreWithoutAGlobalConfigurationTakesThePushAllTheSame) {
  for (const char* operation : {"IControl::GetGlobalConfigAndStateInfo", "IControl::GetGlobalConfigBuilder"}) {
    SCOPED_TRACE(operation);
    control().SetMaxPointProductReplyTime(599);
    // Either failure means no global configuration can be read or built.
    ASSERT_TRUE(control().FailCall(operation, 1, FWSTATUS_FAILURE, true));
    EXPECT_TRUE(bridge_.PushSettings(settings_, false));
    // The push still reports true, but the floor is not applied.
    EXPECT_EQ(control().MaxPointProductReplyTime(), 599u);
    control().ClearFailures();
  }
}

TEST_F(PolicyPush, ARefusedReplyTimeSkipsApply) {
  control().SetMaxPointProductReplyTime(599);
  ASSERT_TRUE(control().FailCall("IGlobalConfigBuilder::SetMaxPointProductReplyTime", 1, FWSTATUS_FAILURE, false));
  ptxtest::LogCapture log;
  EXPECT_FALSE(bridge_.EnsureMaxPointProductReplyTime());
  // When the setter is refused, Apply is never called.
  EXPECT_EQ(Calls("IGlobalConfigBuilder::Apply"), 0u);
  EXPECT_EQ(control().MaxPointProductReplyTime(), 599u);
  EXPECT_THAT(log.LinesOf(u"CFireCore::EnsureMaxPointProductReplyTime"),
              Contains(ptxtest::LogLine{4, u"CFireCore::EnsureMaxPointProductReplyTime",
                                        "HvxFire::IGlobalConfigBuilder::SetMaxPointProductReplyTime failed: "
                                        "0x80000001 [FWSTATUS_FAILURE]"}));
  // The setter now passes but Apply fails, so false is returned and the value stays unchanged.
  ASSERT_TRUE(control().FailCall("IGlobalConfigBuilder::Apply", 1, FWSTATUS_FAILURE, false));
  EXPECT_FALSE(bridge_.EnsureMaxPointProductReplyTime());
  EXPECT_EQ(control().MaxPointProductReplyTime(), 599u);
}

TEST_F(PolicyPush, EveryPushLeavesTheOwnProcessAnAllowRule) {
  const std::u16string ownRule = [this] {
    // The own process rule's uid is the process rule group's uid with its first field replaced by
    // this process id.
    const GUID uid = UidWithFirstField(bridge_.GetHvxId(HVXID_PROCESS_RULE_GROUP), GetCurrentProcessId());
    // 38 characters plus the terminating null.
    WCHAR text[39] = {};
    StringFromGUID2(uid, text, 39);
    return std::u16string(text);
  }();
  // Two plain pushes, then one that deletes and rebuilds the policies.
  for (bool deletePolicies : {false, false, true}) {
    ASSERT_TRUE(bridge_.PushSettings(settings_, deletePolicies));
    const std::string rule = RuleText(ownRule);
    EXPECT_NE(rule.find("\"Process rule\" ALLOW"), std::string::npos) << rule;
    EXPECT_EQ(rule.find("disabled"), std::string::npos) << rule;
  }
}

TEST_F(PolicyPush, TheAskRulesAreSwitchedTogether) {
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  const std::string built = control().Snapshot();
  const std::vector<std::u16string> askRules = {u"HVXID_ASK_POINTPRODUCT", u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN",
                                                u"HVXID_SOLVIQUE_ASKPP_RULE"};
  // Disabling only marks these three rules " disabled"; with them removed, both snapshots are
  // equal.
  EXPECT_TRUE(bridge_.EnableAskPointProductRules(false));
  for (const auto& name : askRules) EXPECT_NE(RuleText(name).find(" disabled"), std::string::npos);
  EXPECT_EQ(WithoutRules(control().Snapshot(), askRules), WithoutRules(built, askRules));
  EXPECT_TRUE(bridge_.EnableAskPointProductRules(true));
  // Enabling again restores the exact first snapshot.
  EXPECT_EQ(control().Snapshot(), built);
  // The third UpdateRule call, for the last of the three rules, fails, and the log names that
  // rule.
  ASSERT_TRUE(control().FailCall("IPolicyManager::UpdateRule", 3, FWSTATUS_FAILURE, false));
  ptxtest::LogCapture log;
  EXPECT_FALSE(bridge_.EnableAskPointProductRules(true));
  EXPECT_THAT(log.LinesOf(u"CFireCore::EnableAskPointProductRules"),
              Contains(ptxtest::LogLine{4, u"CFireCore::EnableAskPointProductRules",
                                        "Enable rule HVXID_SOLVIQUE_ASKPP_RULE in policy HVXID_POLICY_APPLICATION "
                                        "failed: 0x80000001 [FWSTATUS_FAILURE]"}));
  // Without their matches they would ask about all traffic.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  // The switch reports true, but the rules stay disabled because their matches could not be built.
  EXPECT_TRUE(bridge_.EnableAskPointProductRules(true));
  control().ClearFailures();
  for (const auto& name : askRules) EXPECT_NE(RuleText(name).find(" disabled"), std::string::npos) << RuleText(name);
}

// A push that did not reach the core reports false, so that the engine keeps its change
// mask and pushes again; a single refused rule does not.
TEST_F(PolicyPush, APushThatCouldNotReachTheCoreReportsFalse) {
  {
    // Makes getting the core's register interface fail with ERROR_MOD_NOT_FOUND for an engine
    // built inside this scope.
    ScopedHooks hooks([](HvxFire::IRegisterPointProduct**) -> DWORD { return ERROR_MOD_NOT_FOUND; }, [] {});
    EngineDouble unbound;
    EXPECT_FALSE(unbound.PushSettings(settings_, false)) << "no core";
    EXPECT_FALSE(unbound.DeletePolicies());
  }
  FillSettings();
  ASSERT_TRUE(bridge_.PushSettings(settings_, false));
  // The second AddRuleToGroup call fails; one missing rule still counts as a pushed change.
  ASSERT_TRUE(control().FailCall("IPolicyManager::AddRuleToGroup", 2, FWSTATUS_FAILURE, false));
  EXPECT_TRUE(bridge_.PushSettings(settings_, false)) << "one refused rule";
  // Without a rule builder no rule can be built, so the push reports false.
  ASSERT_TRUE(control().FailCall("IPolicyManager::GetRuleBuilder", 1, FWSTATUS_RESOURCES, true));
  EXPECT_FALSE(bridge_.PushSettings(settings_, false)) << "no rule builder";
  control().ClearFailures();
  // Only the fourth GetPolicyManager call fails, which is one step of the push; the following push
  // goes through.
  ASSERT_TRUE(control().FailCall("IControl::GetPolicyManager", 4, FWSTATUS_RESOURCES, false));
  EXPECT_FALSE(bridge_.PushSettings(settings_, false)) << "one step without a policy manager";
  EXPECT_TRUE(bridge_.PushSettings(settings_, false));
}

// Without match lists no rule that needs them may allow: only the two rules that allow
// by design, at the ends of their policy and group, are left enabled without matches.
TEST_F(PolicyPush, WithoutMatchListsNoRuleAllowsButTheTwoFinalOnes) {
  FillSettings();
  settings_.securityLevel = 1;
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  // The push result is not checked; only the tree it leaves matters.
  bridge_.PushSettings(settings_, false);
  std::vector<std::string> allowing;
  std::istringstream lines(control().Snapshot());
  std::string line, ruleLine;
  // Records the pending rule line if it allows and is not disabled, then forgets it.
  auto flush = [&] {
    if (!ruleLine.empty() && ruleLine.find(" ALLOW") != std::string::npos &&
        ruleLine.find(" disabled") == std::string::npos)
      allowing.push_back(ruleLine.substr(ruleLine.find('"')));
    ruleLine.clear();
  };
  while (std::getline(lines, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    // A match line right after a rule line clears that line, so only rules without any match line
    // reach flush.
    if (line.compare(indent, 6, "match ") == 0) {
      ruleLine.clear();  // the rule has matches
      continue;
    }
    // Any other line, whether group, policy or the next rule, settles the pending rule.
    flush();
    if (line.compare(indent, 5, "rule ") == 0) ruleLine = line;
  }
  // The snapshot's last line may itself be a pending rule.
  flush();
  EXPECT_THAT(allowing, ::testing::UnorderedElementsAre("\"HVXID_DUMMY_ALLOW_RULE\" ALLOW",
                                                        "\"HVXID_SOLVIQUE_ENDALLOW_RULE\" ALLOW"));
}

}  // namespace
}  // namespace firecore_test
