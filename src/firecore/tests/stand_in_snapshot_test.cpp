// The stand-in core's snapshot: every value in its text form, read back to the same tree.
#include "stand_in_core.h"

#include <hvxfire/snapshot_summary.h>

#include <gmock/gmock.h>

namespace firecore_test {
namespace {

// Each test starts from a freshly bound core.
class StandInSnapshot : public StandInCore {
 protected:
  StandInSnapshot() : bound_(Bind()) {}

  Bound bound_;
};

TEST_F(StandInSnapshot, EveryMatchAndSwitchIsWrittenAndReadBack) {
  HvxFire::IPolicyBuilder* policy = nullptr;
  HvxFire::IRuleBuilder* rule = nullptr;
  ASSERT_EQ(bound_.manager->GetPolicyBuilder(&policy), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IPolicyBuilder> policyHeld(policy);
  ASSERT_EQ(bound_.manager->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IRuleBuilder> ruleHeld(rule);
  const GUID policyUid = Uid(u"{50585450-0001-0000-0000-102030405060}");
  const GUID ruleUid = Uid(u"{50585450-0001-0000-0005-102030405060}");
  const GUID group = Uid(u"{50585450-0001-0003-0000-102030405060}");
  policy->SetUid(&policyUid, FW_POLICY_TYPE_DEFAULT);
  policy->SetName(u"Caf\u00e9 \U0001F525");
  policy->SetDefaultAction(FW_ACTION_JUMP, &group);
  // Option 1 set to 0 does not appear in the text, while option 3 set to 7 is written as
  // option3=7.
  policy->SetPolicyOption(1, 0);
  policy->SetPolicyOption(3, 7);
  policy->SetInspectBeforeRedirect(TRUE);
  policy->AddGroup(&group);

  // The action 42 given here is overwritten by SetAction on the next line, and the snapshot shows
  // JUMP.
  Describe(rule, ruleUid, u"all", 42, &group);
  rule->SetAction(FW_ACTION_JUMP, &group, 3);
  rule->SetLog(2);
  rule->SetTarget(&policyUid);
  rule->SetInvertMatch(TRUE);
  rule->SetEdgeTraversal(TRUE, 5);
  rule->SetEnabled(FALSE);
  const BYTE plugin[] = {0xDE, 0xAD, 0xBE, 0xEF};
  rule->SetPluginData(plugin, sizeof(plugin));
  HvxFire::IMatchListBuilder* m = rule->GetMatchListBuilder();
  FireAddress v6{};
  v6.address[0] = 0xFE;
  v6.address[1] = 0x80;
  v6.address[15] = 1;
  v6.version = 6;
  FireAddress odd = V4(10, 0, 0, 1);
  // An IPv4 address with a stray byte after its four, and the version 5 address below, are written
  // as raw hex of the whole address rather than in dotted or colon form.
  odd.address[4] = 9;  // bytes after an IPv4 address
  FireAddress none{};
  none.version = 5;
  const BYTE md5[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const FireAddress first = V4(10, 0, 0, 1);
  const FireAddress last = V4(10, 0, 0, 9);
  m->AddPort(FW_SIDE_REMOTE, Net(53), FALSE);
  m->AddPortRange(FW_SIDE_LOCAL, Net(1024), Net(65535), 4);
  m->AddApplication(u"C:\\x \"y\".exe", 12, FALSE);
  m->AddProtocol(17, TRUE);
  // Side 3 and direction 7, which have no names, are written as plain numbers. A negate flag of
  // TRUE is written as "negate", and 2 is written as "negate=2".
  m->AddAddress(3, &first, FALSE);
  m->AddAddress(FW_SIDE_REMOTE, &odd, FALSE);
  m->AddAddress(FW_SIDE_REMOTE, &none, 2);
  m->AddAddressRange(FW_SIDE_REMOTE, &first, &last, FALSE);
  m->AddAddressPrefix(FW_SIDE_REMOTE, &v6, 10, FALSE);
  m->AddDomain(FW_SIDE_REMOTE, u".example.com", FALSE);
  m->AddApplicationHash(md5, TRUE);
  m->AddDirection(FW_DIRECTION_OUTBOUND, FALSE);
  m->AddDirection(7, FALSE);
  m->AddEventKind(2, FALSE);
  m->AddTcpFlags(0x12, FALSE);
  m->AddIcmpType(8, FALSE);
  m->AddIcmpv6Type(128, FALSE);
  m->AddEtherType(0x0806, FALSE);
  m->AddServicePort(Net(445), FALSE);
  m->AddProcessId(4, FALSE);
  ASSERT_EQ(policy->AddRuleToGroup(&group, rule), FWSTATUS_SUCCESS);
  ASSERT_EQ(bound_.manager->AddPolicy(policy, nullptr, nullptr), FWSTATUS_SUCCESS);
  // The reply time goes on a config line, which the text puts before every policy.
  control().SetMaxPointProductReplyTime(900);

  const std::string expected =
      "config max-point-product-reply-time=900\n"
      "policy {50585450-0001-0000-0000-102030405060} \"Caf\\u00E9 \\uD83D\\uDD25\" type=2 default=JUMP "
      "{50585450-0001-0003-0000-102030405060} option3=7 inspect-before-redirect\n"
      "  group {50585450-0001-0003-0000-102030405060}\n"
      "    rule {50585450-0001-0000-0005-102030405060} \"all\" JUMP {50585450-0001-0003-0000-102030405060} "
      "action-flags=3 disabled log=2 set-target={50585450-0001-0000-0000-102030405060} invert edge-traversal "
      "edge-traversal-flags=5 plugin-data=DEADBEEF\n"
      "      match port remote 53\n"
      "      match port-range local 1024 65535 flags=4\n"
      "      match application \"C:\\\\x \\\"y\\\".exe\"\n"
      "      match protocol 17 negate\n"
      "      match address 3 10.0.0.1\n"
      "      match address remote raw:0A00000109000000000000000000000004000000\n"
      "      match address remote raw:0000000000000000000000000000000005000000 negate=2\n"
      "      match address-range remote 10.0.0.1 10.0.0.9\n"
      "      match address-prefix remote fe80::1/10\n"
      "      match domain remote \".example.com\"\n"
      "      match application-hash 00112233445566778899AABBCCDDEEFF negate\n"
      "      match direction outbound\n"
      "      match direction 7\n"
      "      match event-kind 2\n"
      "      match tcp-flags 0x12\n"
      "      match icmp-type 8\n"
      "      match icmpv6-type 128\n"
      "      match ether-type 0x0806\n"
      "      match service-port 445\n"
      "      match process-id 4\n";
  const std::string snapshot = control().Snapshot();
  EXPECT_EQ(snapshot, expected);
  std::string error;
  // Loading the written text and writing it again must give the same bytes, so every value has a
  // form that reads back.
  ASSERT_TRUE(control().LoadSnapshot(snapshot, &error)) << error;
  EXPECT_EQ(control().Snapshot(), snapshot);
}

TEST_F(StandInSnapshot, TextThatIsNoSnapshotIsRefusedAndChangesNothing) {
  const std::string tree =
      "policy {50585450-0002-0000-0000-102030405060} \"N\" type=2 default=ALLOW\n"
      "  rule {50585450-0002-0000-0001-102030405060} \"R\" ALLOW\n";
  std::string error;
  // Every case below starts from this tree and must fail without changing it.
  ASSERT_TRUE(control().LoadSnapshot(tree, &error)) << error;
  const struct {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"a rule without a policy", "  rule {50585450-0002-0000-0001-102030405060} \"R\" ALLOW\n", "line 1:"},
      {"a broken uid", "policy {50585450-0002} \"N\" type=2 default=ALLOW\n", "line 1:"},
      {"an unknown word", tree + "  rule {50585450-0002-0000-0002-102030405060} \"R\" ALLOW fast\n", "line 3:"},
      {"a match out of place", tree + "  match protocol 6\n", "line 3:"},
      {"an unknown match", tree + "    match colour blue\n", "line 3:"},
      {"a match missing its value", tree + "    match port local\n", "line 3:"},
      {"a rule uid twice", tree + "  rule {50585450-0002-0000-0001-102030405060} \"R\" ALLOW\n", "line 3:"},
      {"a rule in an undeclared group", tree + "    rule {50585450-0002-0000-0003-102030405060} \"R\" ALLOW\n",
       "line 3:"},
      {"a policy twice", tree + tree, "line 3:"},
      {"a bad escape", "policy {50585450-0002-0000-0000-102030405060} \"\\q\" type=2 default=ALLOW\n", "line 1:"},
      {"an open quote", "policy {50585450-0002-0000-0000-102030405060} \"N type=2 default=ALLOW\n", "line 1:"},
      {"configuration after a policy", tree + "config max-point-product-reply-time=600\n", "line 3:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    error.clear();
    EXPECT_FALSE(control().LoadSnapshot(c.text, &error));
    // The error must start with the line where the text stops reading, counted from 1.
    EXPECT_TRUE(error.starts_with(c.line)) << error;
    EXPECT_EQ(control().Snapshot(), tree);
  }
}

// The summary counts from the text itself. A rule name containing "policy" and an application
// containing "group {x}" are inside quotes, so they add nothing. The tree has 2 groups and 3
// rules: one at the top and two in the second group.
TEST(StandInSnapshotSummary, NamesThePoliciesAndCountsGroupsAndRulesAtEveryLevel) {
  const std::string tree =
      "config max-point-product-reply-time=600\n"
      "policy {50585450-0001-0000-0000-102030405060} \"HVXID_POLICY_APPLICATION\" type=2 default=ALLOW\n"
      "  rule {50585450-0001-0000-0001-102030405060} \"policy \\\"x\\\" rule\" ALLOW\n"
      "    match application \"group {x}\"\n"
      "  group {50585450-0001-0001-0000-102030405060}\n"
      "  group {50585450-0001-0002-0000-102030405060}\n"
      "    rule {50585450-0001-0002-0001-102030405060} \"R\" ALLOW\n"
      "    rule {50585450-0001-0002-0002-102030405060} \"R\" ALLOW\n"
      "policy {50585450-0002-0000-0000-102030405060} \"say \\\"hi\\\" \\\\\" type=2 default=ALLOW\n"
      "policy {50585450-0003-0000-0000-102030405060} \"open type=2\n";
  const hvxfwctl::SnapshotSummary summary = hvxfwctl::SummarizeSnapshot(tree);
  // Names are kept quoted, escapes as written. The last policy's quote never closes, so its name
  // is "?".
  EXPECT_THAT(summary.policies, testing::ElementsAre("\"HVXID_POLICY_APPLICATION\"", "\"say \\\"hi\\\" \\\\\"", "?"));
  EXPECT_EQ(summary.groups, 2u);
  EXPECT_EQ(summary.rules, 3u);

  const hvxfwctl::SnapshotSummary empty = hvxfwctl::SummarizeSnapshot("");
  EXPECT_TRUE(empty.policies.empty());
  EXPECT_EQ(empty.groups + empty.rules, 0u);
}

}  // namespace
}  // namespace firecore_test
