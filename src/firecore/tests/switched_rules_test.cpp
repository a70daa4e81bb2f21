// Fixed rules switched by one setting each: the security level's modes, the ping checks,
// boot-time protection and the intrusion-detection rules.
#include <gmock/gmock.h>

#include <string>

#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::Contains;

// Every test starts from policies already built in SetUp and changes them only through bridge_.
// The first test compares them against the golden files.
class SwitchedRules : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // A fatal failure in the base SetUp stops here, so BuildAll never runs on an unusable fixture.
    if (HasFatalFailure()) return;
    BuildAll();
  }

  // Whether the rule stands enabled in the policy; fails the test when it is missing.
  bool Enabled(HvxIdIndex policy, const char16_t* rule) {
    const std::string text = RuleText(PolicyText(policy), rule);
    EXPECT_NE(text, "") << plat::Utf16ToUtf8(rule);
    // Only the header line, up to the first newline, is searched for " disabled", so text in the
    // match lines cannot make a rule read as disabled. A missing rule records a failure above and
    // then reads as enabled, since its empty text holds no " disabled".
    return text.substr(0, text.find('\n')).find(" disabled") == std::string::npos;
  }
};

// Level 0 enables only open mode and level 5 only lockdown mode, in both the application and the
// network policy. Levels 1 to 4 enable neither, and stealth mode stays enabled in the network
// policy at every level.
TEST_F(SwitchedRules, TheSecurityLevelSwitchesTheOpenAndLockdownModesInBothPolicies) {
  const struct {
    DWORD level;
    bool open;
    bool lockdown;
  } cases[] = {{0, true, false},  {1, false, false}, {2, false, false},
               {3, false, false}, {4, false, false}, {5, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    settings_.securityLevel = c.level;
    ASSERT_TRUE(bridge_.UpdateSecurityModeRules(settings_));
    for (const HvxIdIndex policy : {HVXID_POLICY_APPLICATION, HVXID_POLICY_NETWORK}) {
      EXPECT_EQ(Enabled(policy, u"HVXID_OPEN_MODE"), c.open);
      EXPECT_EQ(Enabled(policy, u"HVXID_LOCKDOWN_MODE"), c.lockdown);
    }
    EXPECT_TRUE(Enabled(HVXID_POLICY_NETWORK, u"HVXID_STEALTH_MODE"));
  }
  // The rules keep their definitions: level 1 gives the policies as they were built.
  settings_.securityLevel = 1;
  // Comparing the whole texts after going back to level 1 shows that each switch touched only the
  // header's enabled state.
  ASSERT_TRUE(bridge_.UpdateSecurityModeRules(settings_));
  EXPECT_EQ(PolicyText(HVXID_POLICY_APPLICATION), Golden("application_policy.txt"));
  EXPECT_EQ(PolicyText(HVXID_POLICY_NETWORK), Golden("network_policy.txt"));
}

// Both ICMP checks are enabled when the level is 4 or allowIcmp is 0. Levels 2 and 5 with
// allowIcmp 1 leave them disabled, so lockdown level 5 does not count here. In the same update,
// boot-time protection follows bootTimeProtection alone.
TEST_F(SwitchedRules, PingsAreCheckedAtTheStealthLevelOrWhileIcmpIsNotAllowed) {
  const struct {
    DWORD level;
    DWORD allowIcmp;
    DWORD bootTimeProtection;
    bool checked;
  } cases[] = {{2, 1, 0, false}, {4, 1, 1, true}, {2, 0, 1, true}, {5, 1, 0, false}, {4, 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.allowIcmp);
    settings_.securityLevel = c.level;
    settings_.allowIcmp = c.allowIcmp;
    settings_.bootTimeProtection = c.bootTimeProtection;
    ASSERT_TRUE(bridge_.UpdateIcmpAndBootRules(settings_));
    EXPECT_EQ(Enabled(HVXID_POLICY_NETWORK, u"HVXID_CHECK_ICMP"), c.checked);
    EXPECT_EQ(Enabled(HVXID_POLICY_NETWORK, u"HVXID_CHECK_ICMPv6"), c.checked);
    EXPECT_EQ(Enabled(HVXID_POLICY_APPLICATION, u"HVXID_BOOTTIME_PROTECTION"), c.bootTimeProtection != 0);
  }
}

// The PPTP rule is enabled only when both hipsEnabled and its entry's value are nonzero. The value
// 7 row shows that any nonzero value counts, not just 1.
TEST_F(SwitchedRules, IdsEntriesSwitchTheirRulesWhileHostIntrusionPreventionIsOn) {
  const struct {
    const char* what;
    DWORD hipsEnabled;
    DWORD value;
    bool enabled;
  } cases[] = {
      {"entry and prevention on", 1, 1, true},
      {"prevention off", 0, 1, false},
      {"entry off", 1, 0, false},
      {"any value but 0", 1, 7, true},
  };
  AddIdsEntry(5, 1);  // HVXID_IDS_PPTP
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.hipsEnabled = c.hipsEnabled;
    // The one entry added above is reused, so each case changes only its value before the next
    // push.
    settings_.idsRules.front()->value = c.value;
    ASSERT_TRUE(bridge_.UpdateIdsRules(settings_));
    EXPECT_EQ(Enabled(HVXID_POLICY_IDS, u"HVXID_IDS_PPTP"), c.enabled);
  }
  // Keeps the text from the first newline on, which holds the rule's matches. The switching above
  // must therefore leave the definition equal to the golden one.
  const auto matches = [](const std::string& rule) { return rule.substr(rule.find('\n')); };
  EXPECT_EQ(matches(RuleText(u"HVXID_IDS_PPTP")), matches(RuleText(Golden("ids_policy.txt"), u"HVXID_IDS_PPTP")))
      << "the matches of the definition";
}

// Entries whose ids have no IDS rule are skipped. The snapshot apart from HVXID_IDS_TEST stays the
// same, and only one UpdateRule call goes out, for the entry of id 1.
TEST_F(SwitchedRules, IdsEntriesWithoutARuleChangeNothing) {
  settings_.hipsEnabled = 1;
  // 0x10005 shares its low 16 bits with the PPTP entry's id 5 yet must not reach that rule. The
  // ids 9, 0 and 0x40 likewise have no rule.
  for (const DWORD id : {9u, 0u, 0x10005u, 0x40u}) AddIdsEntry(id, 1);
  AddIdsEntry(1, 1);  // keeps the test rule out of it
  // HVXID_IDS_TEST is left out of both snapshots because the id 1 entry updates it.
  const std::string before = WithoutRules(control().Snapshot(), {u"HVXID_IDS_TEST"});
  // Counting calls catches an update that resends a rule unchanged, which the snapshot comparison
  // alone would not show.
  const unsigned updatesBefore = control().CallCount("IPolicyManager::UpdateRule");
  ASSERT_TRUE(bridge_.UpdateIdsRules(settings_));
  EXPECT_EQ(WithoutRules(control().Snapshot(), {u"HVXID_IDS_TEST"}), before);
  EXPECT_EQ(control().CallCount("IPolicyManager::UpdateRule") - updatesBefore, 1u) << "only the entry of id 1";
}

// While an entry of id 1 exists it drives HVXID_IDS_TEST. Once none is left, each push sends the
// test rule disabled again, checked here on two pushes in a row, while the id 2 entry enables
// HVXID_IDS_SMBDIE.
TEST_F(SwitchedRules, TheTestRuleIsSentDisabledOnEveryPushWithoutAnEntryOfIdOne) {
  settings_.hipsEnabled = 1;
  AddIdsEntry(1, 1);
  ASSERT_TRUE(bridge_.UpdateIdsRules(settings_));
  EXPECT_TRUE(Enabled(HVXID_POLICY_IDS, u"HVXID_IDS_TEST"));

  settings_.idsRules.clear();
  AddIdsEntry(2, 1);
  for (int push = 0; push < 2; ++push) {
    SCOPED_TRACE(push);
    ASSERT_TRUE(bridge_.UpdateIdsRules(settings_));
    EXPECT_FALSE(Enabled(HVXID_POLICY_IDS, u"HVXID_IDS_TEST"));
    EXPECT_TRUE(Enabled(HVXID_POLICY_IDS, u"HVXID_IDS_SMBDIE"));
  }
  // After the disabled pushes the full text equals the golden one, so the golden policy holds the
  // test rule disabled with its definition untouched.
  EXPECT_EQ(RuleText(u"HVXID_IDS_TEST"), RuleText(Golden("ids_policy.txt"), u"HVXID_IDS_TEST"));
}

// A failed replacement is logged with its own text and the update goes on.
TEST_F(SwitchedRules, AFailedReplacementIsLoggedAndTheOthersStillHappen) {
  // Level 0 asks for open mode to be enabled in both the application and the network policy.
  settings_.securityLevel = 0;
  // The expectations below show that only the network policy's open-mode replacement is refused,
  // with FWSTATUS_INVALID_RULE_UID. The update still returns true and the application rule still
  // goes through.
  ASSERT_TRUE(control().FailCall("IPolicyManager::UpdateRule", 1, FWSTATUS_INVALID_RULE_UID, false));
  ptxtest::LogCapture log;
  ASSERT_TRUE(bridge_.UpdateSecurityModeRules(settings_));
  EXPECT_FALSE(Enabled(HVXID_POLICY_NETWORK, u"HVXID_OPEN_MODE")) << "the refused one";
  EXPECT_TRUE(Enabled(HVXID_POLICY_APPLICATION, u"HVXID_OPEN_MODE"));
  // The line is logged at level 4 and names the policy and the status, both as a number and by its
  // name.
  EXPECT_THAT(log.LinesOf(u"CFireCore::UpdateSecurityModeRules"),
              Contains(ptxtest::LogLine{4, u"CFireCore::UpdateSecurityModeRules",
                                        "Update policy HVXID_POLICY_NETWORK with open mode rule failed: 0x80000026 "
                                        "[FWSTATUS_INVALID_RULE_UID]"}));

  // An engine double with nothing bound makes each of the three update calls return false.
  EngineDouble unbound;
  EXPECT_FALSE(unbound.UpdateSecurityModeRules(settings_));
  EXPECT_FALSE(unbound.UpdateIcmpAndBootRules(settings_));
  EXPECT_FALSE(unbound.UpdateIdsRules(settings_));
}

// Without a match list a switched rule that needs one goes out disabled, since it would
// apply to all traffic; boot-time protection goes out without its matches.
TEST_F(SwitchedRules, WithoutMatchListsRulesThatNeedMatchesGoOutDisabled) {
  // Level 4 would enable stealth mode and the ICMP checks, and bootTimeProtection 1 would enable
  // boot-time protection.
  settings_.securityLevel = 4;
  settings_.bootTimeProtection = 1;
  // With GetMatchListBuilder failing, the rules below are built without any match list.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  ptxtest::LogCapture log;
  ASSERT_TRUE(bridge_.UpdateSecurityModeRules(settings_));
  ASSERT_TRUE(bridge_.UpdateIcmpAndBootRules(settings_));
  // The text is one header line ending in " disabled", with no match lines after it.
  EXPECT_EQ(RuleText(u"HVXID_STEALTH_MODE"),
            "rule {50585450-0002-0000-0003-102030405060} \"HVXID_STEALTH_MODE\" JUMP "
            "{50585450-0002-0004-0000-102030405060} disabled\n");
  EXPECT_FALSE(Enabled(HVXID_POLICY_NETWORK, u"HVXID_CHECK_ICMP"));
  // Boot-time protection goes out enabled with only its header, so it applies with no matches.
  EXPECT_EQ(RuleText(u"HVXID_BOOTTIME_PROTECTION"),
            "rule {50585450-0001-0000-0010-102030405060} \"HVXID_BOOTTIME_PROTECTION\" BLOCK_AND_RESET_CONNECTION "
            "log=1\n");
  // The log line names the rule that was sent disabled and gives the missing match list as the
  // reason.
  EXPECT_THAT(
      log.LinesOf(u"CFireCore::UpdateSecurityModeRules"),
      Contains(ptxtest::LogLine{4, u"CFireCore::UpdateSecurityModeRules",
                                "Rule HVXID_STEALTH_MODE is sent disabled: the core gave no match list for it"}));
}

}  // namespace
}  // namespace firecore_test
