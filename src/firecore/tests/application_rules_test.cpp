// The settings' programs and the decisions about processes as rules of the core: program
// rules, the force-decided rule, the numbered network-application rules, process rules,
// and the clean-up of program rules the settings no longer hold.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "firecore/policy/rule_uids.h"
#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::Contains;

// Uid texts of the group that program rules JUMP to when reputation applies, and of the group that
// standard-scope network-application rules JUMP to, as the expected rule texts show.
constexpr char kSolviqueGroup[] = "{50585450-0001-0003-0000-102030405060}";
constexpr char kStandardIpGroup[] = "{50585450-0002-0006-0000-102030405060}";

// The uid text and the hash text of a program whose MD5 is 16 times `byte`.
std::string HexByte(BYTE byte) {
  // Two upper-case hex digits plus the terminator, which is why the buffer holds 3.
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", byte);
  return digits;
}
// Byte groups of 4, 2, 2, 2 and 6 give the 8-4-4-4-12 digit layout; 0x11 gives
// {11111111-1111-1111-1111-111111111111}. A dash goes before every group but the first, since
// text.size() is 1 only while it holds just the brace.
std::string ProgramUid(BYTE byte) {
  std::string text = "{";
  for (const int group : {4, 2, 2, 2, 6}) {
    if (text.size() > 1) text += '-';
    for (int i = 0; i < group; ++i) text += HexByte(byte);
  }
  return text + "}";
}
// The match line of a hash made of 16 copies of byte: 32 digits, with the two-space indent and the
// newline that RuleText's output uses.
std::string HashMatch(BYTE byte) {
  std::string text = "  match application-hash ";
  for (int i = 0; i < 16; ++i) text += HexByte(byte);
  return text + "\n";
}
// StringFromGUID2 writes the braced 38-character form plus its terminator into 39 WCHARs. That
// form is the key RuleText takes for a uid.
std::u16string UidKey(const GUID& uid) {
  WCHAR text[39] = {};
  StringFromGUID2(uid, text, 39);
  return text;
}

// Builds the application and network policies before each test, so the rule updates find their
// groups in place.
class ApplicationRules : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // An ASSERT in the base SetUp only returns from that function, so this check keeps the policy
    // build from running on a broken fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bridge_.BuildApplicationPolicy(settings_));
    ASSERT_TRUE(bridge_.BuildNetworkPolicy());
  }

  // The network-application rule numbered `number`.
  std::string NetworkApplicationRule(DWORD number) {
    // The uid is derived from the network-applications group's uid with number as its counter;
    // numbers 1 to 3 give the ...-000001000000 to ...-000003000000 uids expected below.
    return RuleText(UidKey(UidWithCounter(bridge_.GetHvxId(HVXID_NETWORK_APPLICATIONS_GROUP), number)));
  }
  // The rule of a process.
  std::string ProcessRule(DWORD processId) {
    // The uid is derived from the process-rule group's uid with processId as its first field. For
    // example, 4242 gives {00001092-...}, since 4242 is 0x1092.
    return RuleText(UidKey(UidWithFirstField(bridge_.GetHvxId(HVXID_PROCESS_RULE_GROUP), processId)));
  }
};

// One push, one program per case: the rule each permission makes.
TEST_F(ApplicationRules, EachPermissionMakesItsProgramRule) {
  // One row per program. ruleLine is the rule line after the uid and the quoted name;
  // furtherMatches follows the hash match line.
  const struct {
    const char16_t* path;
    DWORD permission;
    DWORD enableSq;
    LONG edgeTraversal;
    std::string ruleLine;  // after the uid and the name
    std::string furtherMatches;
  } cases[] = {
      {u"block.exe", PERMISSION_BLOCK_OR_ASK, 1, 0, " BLOCK_AND_RESET_CONNECTION log=1", ""},
      {u"block-unrated.exe", PERMISSION_BLOCK_OR_ASK, 0, 0, " BLOCK_AND_RESET_CONNECTION log=1", ""},
      {u"outbound.exe", PERMISSION_OUTBOUND_ONLY, 1, 0, std::string(" JUMP ") + kSolviqueGroup,
       "  match direction outbound\n"},
      {u"outbound-unrated.exe", PERMISSION_OUTBOUND_ONLY, 0, 0, " ALLOW", "  match direction outbound\n"},
      {u"full.exe", PERMISSION_FULL, 0, 0, " ALLOW", ""},
      {u"full-edge.exe", PERMISSION_FULL, 0, 1, " ALLOW edge-traversal", ""},
      {u"full-changed.exe", PERMISSION_FULL | FLAG_HASH_CHANGED, 1, 1,
       std::string(" JUMP ") + kSolviqueGroup + " edge-traversal", ""},
      {u"allow-once.exe", PERMISSION_ALLOW_ONCE, 0, 1, " ALLOW", ""},
      {u"deny-once.exe", PERMISSION_DENY_ONCE, 1, 0, " BLOCK_AND_RESET_CONNECTION log=1", ""},
  };
  // Each program takes the next hash byte: 0x11 for the first row up to 0x19 for the ninth. The
  // check loop restarts from 0x10 to rebuild the same bytes in the same order.
  BYTE hashByte = 0x10;
  for (const auto& c : cases) {
    // AddProgram returns the settings entry it added, so its per-program reputation and
    // edge-traversal flags can be set before the push.
    CPTXAppRule& program = AddProgram(c.path, ++hashByte, c.permission);
    program.enableSq = c.enableSq;
    program.edgeTraversal = c.edgeTraversal;
  }
  // A single push writes all nine program rules.
  ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));

  hashByte = 0x10;
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.path));
    ++hashByte;
    // Outbound-only and full-with-changed-hash programs JUMP to the reputation group only when
    // their enableSq is 1; otherwise they ALLOW. Both blocking permissions block whatever the flag
    // is.
    EXPECT_EQ(RuleText(c.path), "rule " + ProgramUid(hashByte) + " \"" + plat::Utf16ToUtf8(c.path) + "\"" + c.ruleLine +
                                    "\n" + HashMatch(hashByte) + c.furtherMatches);
  }
  // The system-applications rule JUMPs to the reputation group while the settings keep the
  // fixture's reputation setting.
  EXPECT_EQ(RuleText(u"HVXID_SYSTEM_APPLICATIONS"),
            "rule {50585450-0001-0000-0005-102030405060} \"HVXID_SYSTEM_APPLICATIONS\" JUMP " +
                std::string(kSolviqueGroup) + " edge-traversal\n  match application \"SYSTEM\"\n");

  // With reputation off in the settings, outbound.exe (hash 0x13, own enableSq 1) loses its JUMP,
  // and the system rule allows directly.
  settings_.enableSq = 0;
  ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));
  EXPECT_EQ(RuleText(u"outbound.exe"),
            "rule " + ProgramUid(0x13) + " \"outbound.exe\" ALLOW\n" + HashMatch(0x13) + "  match direction outbound\n")
      << "reputation off for every program";
  EXPECT_EQ(RuleText(u"HVXID_SYSTEM_APPLICATIONS"),
            "rule {50585450-0001-0000-0005-102030405060} \"HVXID_SYSTEM_APPLICATIONS\" ALLOW edge-traversal\n"
            "  match application \"SYSTEM\"\n");
}

// Two force-decided programs with different permissions: neither gets a rule of its own, and both
// hashes appear in one shared ALLOW rule.
TEST_F(ApplicationRules, ForceDecidedProgramsShareOneRuleThatBootTimeProtectionSwitches) {
  AddProgram(u"forced.exe", 0x21, PERMISSION_FULL | FLAG_FORCE_DECIDER);
  AddProgram(u"also-forced.exe", 0x22, PERMISSION_BLOCK_OR_ASK | FLAG_FORCE_DECIDER);
  const std::string ruleLine =
      "rule {50585450-0001-0000-0009-102030405060} \"HVXID_ALLOW_FORCEDECIDED_APPLICATIONS\" ALLOW";
  // Off, on, off: the last row checks that switching boot-time protection back off disables the
  // rule and drops its matches again.
  const struct {
    DWORD bootTimeProtection;
    std::string rule;
  } cases[] = {
      {0, ruleLine + " disabled\n"},
      {1, ruleLine + "\n" + HashMatch(0x21) + HashMatch(0x22)},
      {0, ruleLine + " disabled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bootTimeProtection);
    settings_.bootTimeProtection = c.bootTimeProtection;
    ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));
    EXPECT_EQ(RuleText(u"HVXID_ALLOW_FORCEDECIDED_APPLICATIONS"), c.rule);
    EXPECT_EQ(RuleText(u"forced.exe"), "") << "no rule of its own";
  }
}

// Sets up one hash kept by its first, non-forced program, and another hash whose first program is
// force-decided. A later program becomes forced after the first push. A process rule checks that
// clean-up stays within the application group.
TEST_F(ApplicationRules, CleanUpRemovesTheRulesOfProgramsTheSettingsNoLongerDecide) {
  AddProgram(u"kept.exe", 0x31, PERMISSION_FULL);
  AddProgram(u"removed.exe", 0x32, PERMISSION_FULL);
  // Of two programs with one hash the first decides.
  AddProgram(u"kept-forced-later.exe", 0x31, PERMISSION_FULL | FLAG_FORCE_DECIDER);
  AddProgram(u"forced-first.exe", 0x34, PERMISSION_FULL | FLAG_FORCE_DECIDER);
  // forced-first.exe comes first with 0x34, so full-later.exe's rule, written by the push, is
  // removed by the clean-up.
  AddProgram(u"full-later.exe", 0x34, PERMISSION_FULL);
  AddProgram(u"now-forced.exe", 0x33, PERMISSION_FULL);
  ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));
  ASSERT_NE(RuleText(u"full-later.exe"), "");
  // A process rule for pid 99, checked at the end to survive the clean-up.
  ASSERT_TRUE(bridge_.UpdateProcessRule(99, false, true, false, false));
  ASSERT_TRUE(bridge_.CleanUpApplicationRules(settings_));
  for (const char16_t* name : {u"kept.exe", u"removed.exe", u"now-forced.exe"}) EXPECT_NE(RuleText(name), "");
  EXPECT_EQ(RuleText(u"full-later.exe"), "") << "its hash's first program is force-decided";

  // Index 1 is removed.exe; back() is now now-forced.exe, which gets the force flag.
  settings_.appRules.erase(settings_.appRules.begin() + 1);
  settings_.appRules.back()->permission |= FLAG_FORCE_DECIDER;
  ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));
  EXPECT_NE(RuleText(u"removed.exe"), "") << "kept until the clean-up";
  ASSERT_TRUE(bridge_.CleanUpApplicationRules(settings_));
  EXPECT_NE(RuleText(u"kept.exe"), "");
  EXPECT_NE(RuleText(u"HVXID_SYSTEM_APPLICATIONS"), "");
  EXPECT_EQ(RuleText(u"removed.exe"), "");
  // now-forced.exe is force-decided now, so its own rule goes at clean-up.
  EXPECT_EQ(RuleText(u"now-forced.exe"), "");
  EXPECT_NE(ProcessRule(99), "") << "only the application group is cleaned up";

  // With the call that lists existing policies failing, the clean-up reports false.
  ASSERT_TRUE(control().FailCall("IPolicyManager::GetExistingPolicyList", 1, FWSTATUS_FAILURE, false));
  EXPECT_FALSE(bridge_.CleanUpApplicationRules(settings_));
}

// With a gap at 2 in the core's numbered rules, the deletion takes 1 and stops at 2; the
// three programs then take the numbers 1 to 3 (3 replaced where it stood).
TEST_F(ApplicationRules, NetworkApplicationRulesAreDeletedToTheFirstGapAndNumberedFromOne) {
  // Adds rules numbered 1 and 3 directly through the bound manager, leaving the gap at 2 that the
  // update meets.
  const Bound bound = Bind();
  HvxFire::IRuleBuilder* builder = nullptr;
  ASSERT_EQ(bound.manager->GetRuleBuilder(&builder), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IRuleBuilder> held(builder);
  const GUID network = bridge_.GetHvxId(HVXID_POLICY_NETWORK);
  const GUID group = bridge_.GetHvxId(HVXID_NETWORK_APPLICATIONS_GROUP);
  for (const DWORD number : {1u, 3u}) {
    Describe(builder, UidWithCounter(group, number), u"old.exe", FW_ACTION_ALLOW);
    ASSERT_EQ(bound.manager->AddRuleToGroup(&network, &group, builder), FWSTATUS_SUCCESS);
  }
  // Five programs, but only anywhere.exe, standard.exe and forced.exe get numbers, 1 to 3 in that
  // order. no-scope.exe (scope 0) and the outbound-only program get none.
  AddProgram(u"anywhere.exe", 0x41, PERMISSION_FULL, 2);
  AddProgram(u"no-scope.exe", 0x42, PERMISSION_FULL, 0);
  AddProgram(u"outbound.exe", 0x43, PERMISSION_OUTBOUND_ONLY, 2);
  AddProgram(u"standard.exe", 0x44, PERMISSION_FULL, 1);
  AddProgram(u"forced.exe", 0x45, PERMISSION_FULL | FLAG_FORCE_DECIDER, 3);
  const unsigned deletionsBefore = control().CallCount("IPolicyManager::DeleteRule");

  ASSERT_TRUE(bridge_.UpdateNetworkApplicationRules(settings_));
  // Counted as a difference, so the DeleteRule calls made before the update do not count.
  EXPECT_EQ(control().CallCount("IPolicyManager::DeleteRule") - deletionsBefore, 2u);
  EXPECT_EQ(NetworkApplicationRule(1),
            "rule {50585450-0002-0009-0001-000001000000} \"anywhere.exe\" ALLOW "
            "edge-traversal\n" +
                HashMatch(0x41));
  EXPECT_EQ(NetworkApplicationRule(2), "rule {50585450-0002-0009-0001-000002000000} \"standard.exe\" JUMP " +
                                           std::string(kStandardIpGroup) + " edge-traversal\n" + HashMatch(0x44));
  EXPECT_EQ(NetworkApplicationRule(3), "rule {50585450-0002-0009-0001-000003000000} \"forced.exe\" JUMP " +
                                           std::string(kStandardIpGroup) + " edge-traversal\n" + HashMatch(0x45));
  // Nothing past 3: the old rule 3 was replaced where it stood.
  EXPECT_EQ(NetworkApplicationRule(4), "");
}

// A rule the core refuses takes no number, so the next push's deletion reaches every rule.
TEST_F(ApplicationRules, ARefusedNetworkApplicationRuleTakesNoNumber) {
  AddProgram(u"first.exe", 0x51, PERMISSION_FULL, 2);
  AddProgram(u"refused.exe", 0x52, PERMISSION_FULL, 2);
  AddProgram(u"third.exe", 0x53, PERMISSION_FULL, 2);
  // The refused call is refused.exe's. The update still succeeds, first.exe holds 1, and third.exe
  // takes 2.
  ASSERT_TRUE(control().FailCall("IPolicyManager::AddRuleToGroup", 2, FWSTATUS_RESOURCES, false));
  {
    ptxtest::LogCapture log;
    ASSERT_TRUE(bridge_.UpdateNetworkApplicationRules(settings_));
    EXPECT_THAT(log.LinesOf(u"CFireCore::AddNetworkApplicationRule"),
                Contains(ptxtest::LogLine{4, u"CFireCore::AddNetworkApplicationRule",
                                          "Add network application rule into group HVXID_NETWORK_APPLICATIONS_GROUP "
                                          "failed: 0x80000002 [FWSTATUS_RESOURCES]"}));
  }
  EXPECT_NE(NetworkApplicationRule(1).find("\"first.exe\""), std::string::npos);
  EXPECT_NE(NetworkApplicationRule(2).find("\"third.exe\""), std::string::npos);
  // No rule 3, because the refused rule took no number.
  EXPECT_EQ(NetworkApplicationRule(3), "");

  // With one program left, the deletion starting at 1 meets no gap before 2, so third.exe's old
  // rule 2 goes too.
  settings_.appRules.resize(1);
  ASSERT_TRUE(bridge_.UpdateNetworkApplicationRules(settings_));
  EXPECT_NE(NetworkApplicationRule(1).find("\"first.exe\""), std::string::npos);
  EXPECT_EQ(NetworkApplicationRule(2), "");
  EXPECT_EQ(NetworkApplicationRule(3), "");
}

TEST_F(ApplicationRules, ADecisionAboutAProcessMakesItsProcessRule) {
  // The first byte is 0x61 and the other fifteen are zero.
  const BYTE md5[16] = {0x61};
  const struct {
    DWORD processId;
    DWORD permission;
    BOOL checkReputation;
    std::string ruleLine;
    std::string furtherMatches;
    // The allow and fullaccess words expected in the ApplyProcessDecision log line.
    const char* logged;
    // What the process cache returns afterwards for an outbound lookup of this pid.
    DWORD outboundVerdict;
  } cases[] = {
      {1001, PERMISSION_BLOCK_OR_ASK, TRUE, " BLOCK_AND_RESET_CONNECTION", "", "allow=no, fullaccess=yes",
       FW_ACTION_BLOCK_AND_RESET_CONNECTION},
      {1002, PERMISSION_OUTBOUND_ONLY, FALSE, " ALLOW edge-traversal", "  match direction outbound\n",
       "allow=yes, fullaccess=no", FW_ACTION_ALLOW},
      {1003, PERMISSION_FULL, TRUE, std::string(" JUMP ") + kSolviqueGroup + " edge-traversal", "",
       "allow=yes, fullaccess=yes", FW_ACTION_ALLOW},
      {1004, PERMISSION_ALLOW_ONCE, FALSE, " ALLOW edge-traversal", "", "allow=yes, fullaccess=yes", FW_ACTION_ALLOW},
      {1005, PERMISSION_DENY_ONCE, FALSE, " BLOCK_AND_RESET_CONNECTION", "", "allow=no, fullaccess=yes",
       FW_ACTION_BLOCK_AND_RESET_CONNECTION},
  };
  ptxtest::LogCapture log;
  // Only full access with reputation checking JUMPs to the reputation group. Case 1001 blocks even
  // with checkReputation set, and outbound-only adds a direction match.
  for (const auto& c : cases) bridge_.ApplyProcessDecision(c.processId, md5, c.permission, TRUE, c.checkReputation);
  const auto lines = log.LinesOf(u"CFireCore::ApplyProcessDecision");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processId);
    char uid[40];
    // The pid fills the uid's first field as eight hex digits; for example, 1001 gives 000003E9.
    std::snprintf(uid, sizeof uid, "{%08X-0001-0001-0000-102030405060}", c.processId);
    EXPECT_EQ(ProcessRule(c.processId), "rule " + std::string(uid) + " \"Process rule\"" + c.ruleLine + "\n" +
                                            "  match process-id " + std::to_string(c.processId) + "\n" +
                                            c.furtherMatches);
    EXPECT_THAT(lines,
                Contains(ptxtest::LogLine{3, u"CFireCore::ApplyProcessDecision",
                                          "[APPEVENT] Update process rule for pid " + std::to_string(c.processId) +
                                              " with " + c.logged + ", mayaskagain=yes"}));
    DWORD permission = 0;
    BOOL sqEnabled = TRUE;
    // FALSE asks for the outbound direction.
    EXPECT_EQ(bridge_.ProcessCache().Lookup(c.processId, FALSE, permission, sqEnabled), c.outboundVerdict);
  }
}

TEST_F(ApplicationRules, TheLaterDecisionAboutAProcessReplacesItsRule) {
  const BYTE md5[16] = {0x71};
  bridge_.ApplyProcessDecision(4242, md5, PERMISSION_FULL, FALSE, FALSE);
  // The deny-once decision replaces the full-access rule in place, so the rule now blocks and
  // keeps the same uid.
  bridge_.ApplyProcessDecision(4242, md5, PERMISSION_DENY_ONCE, FALSE, FALSE);
  EXPECT_EQ(ProcessRule(4242),
            "rule {00001092-0001-0001-0000-102030405060} \"Process rule\" BLOCK_AND_RESET_CONNECTION\n"
            "  match process-id 4242\n");
  // find equal to rfind means the uid text occurs only once in the core's snapshot.
  const std::string snapshot = control().Snapshot();
  EXPECT_EQ(snapshot.find("00001092-0001-0001"), snapshot.rfind("00001092-0001-0001")) << "one rule";
  EXPECT_TRUE(bridge_.UpdateProcessRule(4243, false, true, false, false));
  // 4243 is 0x1093, so it takes the next uid.
  EXPECT_EQ(ProcessRule(4243),
            "rule {00001093-0001-0001-0000-102030405060} \"Process rule\" ALLOW\n  match process-id 4243\n");
}

// Without match lists a rule that allows only through its matches is never sent enabled:
// program rules are not sent, and the force-decided, network-application and process
// rules go out disabled.
TEST_F(ApplicationRules, WithoutMatchListsNoRuleIsSentThatWouldAllowEverything) {
  AddProgram(u"full.exe", 0x81, PERMISSION_FULL, 2);
  AddProgram(u"forced.exe", 0x82, PERMISSION_FULL | FLAG_FORCE_DECIDER);
  settings_.bootTimeProtection = 1;
  // The core gives no match-list builder, so no rule can carry its matches.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  ptxtest::LogCapture log;
  ASSERT_TRUE(bridge_.UpdateApplicationRules(settings_));
  ASSERT_TRUE(bridge_.UpdateNetworkApplicationRules(settings_));
  ASSERT_TRUE(bridge_.UpdateProcessRule(77, true, true, false, false));

  // This is ProgramUid(0x81), the uid that full.exe's program rule would have.
  EXPECT_EQ(RuleText(u"{81818181-8181-8181-8181-818181818181}"), "") << "no program rule";
  EXPECT_EQ(RuleText(u"HVXID_SYSTEM_APPLICATIONS"), "");
  // Even with boot-time protection on, which enabled this rule in the force-decided test, it goes
  // out disabled and without matches.
  EXPECT_EQ(RuleText(u"HVXID_ALLOW_FORCEDECIDED_APPLICATIONS"),
            "rule {50585450-0001-0000-0009-102030405060} \"HVXID_ALLOW_FORCEDECIDED_APPLICATIONS\" ALLOW disabled\n");
  EXPECT_EQ(NetworkApplicationRule(1),
            "rule {50585450-0002-0009-0001-000001000000} \"full.exe\" ALLOW disabled edge-traversal\n");
  // 77 is 0x4D. The process rule keeps its action and edge traversal but is disabled and has no
  // process-id match.
  EXPECT_EQ(ProcessRule(77),
            "rule {0000004D-0001-0001-0000-102030405060} \"Process rule\" ALLOW disabled edge-traversal\n");
  const std::string noMatches = " is sent disabled: the core gave no match list for it";
  EXPECT_THAT(log.LinesOf(u"CFireCore::UpdateApplicationRules"),
              Contains(ptxtest::LogLine{4, u"CFireCore::UpdateApplicationRules",
                                        "Rule HVXID_ALLOW_FORCEDECIDED_APPLICATIONS" + noMatches}));
  EXPECT_THAT(log.LinesOf(u"CFireCore::AddNetworkApplicationRule"),
              Contains(ptxtest::LogLine{4, u"CFireCore::AddNetworkApplicationRule", "Rule full.exe" + noMatches}));
  EXPECT_THAT(log.LinesOf(u"CFireCore::UpdateProcessRule"),
              Contains(ptxtest::LogLine{4, u"CFireCore::UpdateProcessRule", "Rule Process rule" + noMatches}));
}

TEST_F(ApplicationRules, WithoutAPolicyManagerTheUpdatesReportFalse) {
  // A default-built EngineDouble is not bound to a policy manager, so every update and the
  // clean-up report false.
  EngineDouble unbound;
  EXPECT_FALSE(unbound.UpdateApplicationRules(settings_));
  EXPECT_FALSE(unbound.UpdateNetworkApplicationRules(settings_));
  EXPECT_FALSE(unbound.UpdateProcessRule(1, false, true, false, false));
  EXPECT_FALSE(unbound.CleanUpApplicationRules(settings_));
  // Once GetRuleBuilder fails, the bound bridge does nothing, yet its updates still report true.
  ASSERT_TRUE(control().FailCall("IPolicyManager::GetRuleBuilder", 1, FWSTATUS_RESOURCES, true));
  EXPECT_TRUE(bridge_.UpdateApplicationRules(settings_)) << "no rule builder: nothing done";
  EXPECT_TRUE(bridge_.UpdateProcessRule(1, false, true, false, false));
}

}  // namespace
}  // namespace firecore_test
