// The policy tree the stand-in core records, with the semantics the bridge relies on.
#include "stand_in_core.h"

#include "firecore/hvx_id_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace firecore_test {
namespace {

class StandInTree : public StandInCore {
 protected:
  // The table is filled before Id() is used, and Id() is used in the member initialisers of every
  // test through NetworkPolicy and NewPolicy. The rule builder is obtained once and reused for
  // every rule.
  StandInTree() {
    BuildHvxIdTable(ids_);
    bound_ = Bind();
    HvxFire::IRuleBuilder* rule = nullptr;
    EXPECT_EQ(bound_.manager->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
    rule_.reset(rule);
  }

  // GetUid returns a pointer, which is dereferenced without a check, so the index must be in the
  // table.
  const GUID& Id(std::size_t index) const { return *ids_.GetUid(index); }
  HvxFire::IPolicyManager& manager() { return *bound_.manager; }
  HvxFire::IRuleBuilder* rule() { return rule_.get(); }
  HvxFire::IMatchListBuilder& matches() { return *rule_->GetMatchListBuilder(); }

  Ref<HvxFire::IPolicyBuilder> NewPolicy(std::size_t index) {
    HvxFire::IPolicyBuilder* policy = nullptr;
    EXPECT_EQ(manager().GetPolicyBuilder(&policy), FWSTATUS_SUCCESS);
    // The builder is reset before it is described. Every policy built here starts from the same
    // settings: logging on, default allow, option 1 set to 0 and the table's name for the index.
    EXPECT_EQ(policy->Reset(), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->SetUid(&Id(index), FW_POLICY_TYPE_DEFAULT), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->SetLog(TRUE), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->SetDefaultAction(FW_ACTION_ALLOW, nullptr), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->SetName(ids_.GetEntry(index)->name.c_str()), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->SetPolicyOption(1, 0), FWSTATUS_SUCCESS);
    return Ref<HvxFire::IPolicyBuilder>(policy);
  }

  // The network policy with the TCP and UDP port groups, three rules at the top and two in
  // the TCP group, every rule described on the one reused rule builder.
  Ref<HvxFire::IPolicyBuilder> NetworkPolicy() {
    auto policy = NewPolicy(HVXID_POLICY_NETWORK);
    EXPECT_EQ(policy->AddGroup(&Id(HVXID_TCP_PORTS_RULES_GROUP)), FWSTATUS_SUCCESS);
    EXPECT_EQ(policy->AddGroup(&Id(HVXID_UDP_PORTS_RULES_GROUP)), FWSTATUS_SUCCESS);
    // The builder is shared, and Describe starts each rule afresh. The snapshot shows
    // CHECK_UDP_PORTS with only protocol 17 and without the "disabled" set for OPEN_MODE.
    Describe(rule(), Id(HVXID_OPEN_MODE), u"HVXID_OPEN_MODE", FW_ACTION_ALLOW);
    rule()->SetEnabled(FALSE);
    EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS);
    Describe(rule(), Id(HVXID_CHECK_TCP_PORTS), u"HVXID_CHECK_TCP_PORTS", FW_ACTION_JUMP,
             &Id(HVXID_TCP_PORTS_RULES_GROUP));
    matches().AddProtocol(6, FALSE);
    EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS);
    Describe(rule(), Id(HVXID_CHECK_UDP_PORTS), u"HVXID_CHECK_UDP_PORTS", FW_ACTION_JUMP,
             &Id(HVXID_UDP_PORTS_RULES_GROUP));
    matches().AddProtocol(17, FALSE);
    EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS);
    PortRule(kWeb, u"Web server", FW_ACTION_ALLOW, 80);
    Application(u"*", FALSE);
    EXPECT_EQ(policy->AddRuleToGroup(&Id(HVXID_TCP_PORTS_RULES_GROUP), rule()), FWSTATUS_SUCCESS);
    PortRule(kDesktop, u"Remote desktop", FW_ACTION_BLOCK_PACKET, 3389);
    EXPECT_EQ(policy->AddRuleToGroup(&Id(HVXID_TCP_PORTS_RULES_GROUP), rule()), FWSTATUS_SUCCESS);
    return policy;
  }

  void Application(const char16_t* pattern, BOOL negate) {
    // The length counts UTF-16 units without the terminator.
    const auto length = static_cast<DWORD>(std::char_traits<char16_t>::length(pattern));
    EXPECT_EQ(matches().AddApplication(pattern, length, negate), FWSTATUS_SUCCESS);
  }

  void PortRule(const GUID& uid, const char16_t* name, DWORD action, USHORT port) {
    Describe(rule(), uid, name, action);
    // Only rules that do not allow get log=1, as the Remote desktop and DNS lines in the expected
    // text show.
    if (action != FW_ACTION_ALLOW) rule()->SetLog(1);
    // One port is given as a range from the port to itself, with flags 4.
    matches().AddPortRange(FW_SIDE_LOCAL, Net(port), Net(port), 4);
  }

  const GUID kWeb = Uid(u"{50585450-0002-0002-0001-102030405060}");
  const GUID kDesktop = Uid(u"{50585450-0002-0002-0002-102030405060}");
  const GUID kMail = Uid(u"{50585450-0002-0002-0003-102030405060}");
  const GUID kDns = Uid(u"{50585450-0002-0003-0001-102030405060}");
  const GUID kUnknown = Uid(u"{50585450-0002-0009-0009-102030405060}");

  HvxIdTable ids_;
  Bound bound_;
  Ref<HvxFire::IRuleBuilder> rule_;
};

TEST_F(StandInTree, OperationsByUidEndInTheRecordedTree) {
  const auto policy = NetworkPolicy();
  ASSERT_EQ(manager().AddPolicy(policy.get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  const GUID& network = Id(HVXID_POLICY_NETWORK);
  const GUID& tcp = Id(HVXID_TCP_PORTS_RULES_GROUP);
  const GUID& udp = Id(HVXID_UDP_PORTS_RULES_GROUP);

  const struct {
    const char* what;
    std::function<FWSTATUS()> operation;
    FWSTATUS expected;
  } cases[] = {
      {"a policy added twice", [&] { return manager().AddPolicy(policy.get(), nullptr, nullptr); },
       FWSTATUS_OBJECT_EXISTS},
      {"an update at the top level keeps the rule's place",
       [&] {
         // The update replaces CHECK_TCP_PORTS where it stands, ahead of CHECK_UDP_PORTS, and adds
         // log=1.
         Describe(rule(), Id(HVXID_CHECK_TCP_PORTS), u"HVXID_CHECK_TCP_PORTS", FW_ACTION_JUMP, &tcp);
         rule()->SetLog(1);
         matches().AddProtocol(6, FALSE);
         return manager().UpdateRule(&network, rule());
       },
       FWSTATUS_SUCCESS},
      {"an update in a group keeps the rule's place",
       [&] {
         Describe(rule(), kWeb, u"Web server \"8080\"", FW_ACTION_ALLOW);
         matches().AddPortRange(FW_SIDE_LOCAL, Net(8080), Net(8080), 4);
         Application(u"C:\\Program Files\\Web\\httpd.exe", TRUE);
         return manager().UpdateRule(&network, rule());
       },
       FWSTATUS_SUCCESS},
      {"a new uid is appended to the group",
       [&] {
         PortRule(kMail, u"Mail", FW_ACTION_ALLOW, 25);
         return manager().AddRuleToGroup(&network, &tcp, rule());
       },
       FWSTATUS_SUCCESS},
      {"a uid of the group is replaced in place",
       [&] {
         PortRule(kDesktop, u"Remote desktop", FW_ACTION_BLOCK_PACKET, 3389);
         rule()->SetEnabled(FALSE);
         return manager().AddRuleToGroup(&network, &tcp, rule());
       },
       FWSTATUS_SUCCESS},
      {"a uid that stands in another group",
       [&] {
         // kWeb already stands in the tcp group, so adding it to udp is refused rather than moving
         // it.
         PortRule(kWeb, u"Web server", FW_ACTION_ALLOW, 80);
         return manager().AddRuleToGroup(&network, &udp, rule());
       },
       FWSTATUS_OBJECT_EXISTS},
      {"a rule appended to the other group",
       [&] {
         Describe(rule(), kDns, u"DNS server \u2013 local", FW_ACTION_BLOCK_PACKET);
         rule()->SetLog(1);
         matches().AddDirection(FW_DIRECTION_INBOUND, FALSE);
         matches().AddPortRange(FW_SIDE_LOCAL, Net(53), Net(53), 4);
         return manager().AddRuleToGroup(&network, &udp, rule());
       },
       FWSTATUS_SUCCESS},
      {"a delete at the top level", [&] { return manager().DeleteRule(&network, &Id(HVXID_OPEN_MODE)); },
       FWSTATUS_SUCCESS},
      {"a delete in a group", [&] { return manager().DeleteRule(&network, &kMail); }, FWSTATUS_SUCCESS},
      {"a delete of a rule that is gone", [&] { return manager().DeleteRule(&network, &kMail); },
       FWSTATUS_INVALID_RULE_UID},
      {"a delete in a missing policy", [&] { return manager().DeleteRule(&Id(HVXID_POLICY_IDS), &kWeb); },
       FWSTATUS_INVALID_POLICY_UID},
      {"an update of a missing rule",
       [&] {
         Describe(rule(), kUnknown, u"Unknown", FW_ACTION_ALLOW);
         return manager().UpdateRule(&network, rule());
       },
       FWSTATUS_INVALID_RULE_UID},
      {"an update in a missing policy", [&] { return manager().UpdateRule(&Id(HVXID_POLICY_IDS), rule()); },
       FWSTATUS_INVALID_POLICY_UID},
      {"an append to a missing group",
       [&] { return manager().AddRuleToGroup(&network, &Id(HVXID_STEALTH_GROUP), rule()); },
       FWSTATUS_INVALID_GROUP_UID},
      {"an append in a missing policy",
       [&] { return manager().AddRuleToGroup(&Id(HVXID_POLICY_APPLICATION), &tcp, rule()); },
       FWSTATUS_INVALID_POLICY_UID},
      {"a missing policy deleted", [&] { return manager().DeletePolicy(&Id(HVXID_POLICY_IDS)); },
       FWSTATUS_INVALID_POLICY_UID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.operation(), c.expected);
  }

  const std::string expected =
      "policy {50585450-0002-0000-0000-102030405060} \"HVXID_POLICY_NETWORK\" type=2 default=ALLOW log=1\n"
      "  rule {50585450-0002-0000-0004-102030405060} \"HVXID_CHECK_TCP_PORTS\" JUMP "
      "{50585450-0002-0002-0000-102030405060} log=1\n"
      "    match protocol 6\n"
      "  rule {50585450-0002-0000-0005-102030405060} \"HVXID_CHECK_UDP_PORTS\" JUMP "
      "{50585450-0002-0003-0000-102030405060}\n"
      "    match protocol 17\n"
      "  group {50585450-0002-0002-0000-102030405060}\n"
      "    rule {50585450-0002-0002-0001-102030405060} \"Web server \\\"8080\\\"\" ALLOW\n"
      "      match port-range local 8080 8080 flags=4\n"
      "      match application \"C:\\\\Program Files\\\\Web\\\\httpd.exe\" negate\n"
      "    rule {50585450-0002-0002-0002-102030405060} \"Remote desktop\" BLOCK_PACKET disabled log=1\n"
      "      match port-range local 3389 3389 flags=4\n"
      "  group {50585450-0002-0003-0000-102030405060}\n"
      "    rule {50585450-0002-0003-0001-102030405060} \"DNS server \\u2013 local\" BLOCK_PACKET log=1\n"
      "      match direction inbound\n"
      "      match port-range local 53 53 flags=4\n";
  // Top-level rules come before the groups, and each group lists its rules in the order they were
  // placed.
  const std::string snapshot = control().Snapshot();
  EXPECT_EQ(snapshot, expected);

  std::string error;
  ASSERT_TRUE(control().LoadSnapshot(snapshot, &error)) << error;
  EXPECT_EQ(control().Snapshot(), snapshot) << "the snapshot reads back to the same tree";
}

TEST_F(StandInTree, APolicyBuilderKeepsEveryRuleUidOnceAndOnlyInDeclaredGroups) {
  auto policy = NewPolicy(HVXID_POLICY_APPLICATION);
  const GUID& group = Id(HVXID_PROCESS_RULE_GROUP);
  ASSERT_EQ(policy->AddGroup(&group), FWSTATUS_SUCCESS);
  // A group uid can be declared only once.
  EXPECT_EQ(policy->AddGroup(&group), FWSTATUS_OBJECT_EXISTS);
  Describe(rule(), Id(HVXID_OPEN_MODE), u"first", FW_ACTION_ALLOW);
  EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS);
  Describe(rule(), Id(HVXID_LOCKDOWN_MODE), u"HVXID_LOCKDOWN_MODE", FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS);
  Describe(rule(), Id(HVXID_OPEN_MODE), u"HVXID_OPEN_MODE", FW_ACTION_ALLOW);
  // The builder replaces a rule with the same uid where it stood. The snapshot keeps this rule
  // first, ahead of LOCKDOWN_MODE, under its new name.
  EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_SUCCESS) << "the same uid again is replaced in place";
  // The uid is already at the policy's top level, so placing it in a group is refused.
  EXPECT_EQ(policy->AddRuleToGroup(&group, rule()), FWSTATUS_OBJECT_EXISTS);
  EXPECT_EQ(policy->AddRuleToGroup(&Id(HVXID_APPLICATION_GROUP), rule()), FWSTATUS_INVALID_GROUP_UID);
  rule()->Reset();
  // After Reset the builder has no uid, and AddRule refuses it.
  EXPECT_EQ(policy->AddRule(rule()), FWSTATUS_INVALID_RULE_UID) << "a rule needs a uid";
  ASSERT_EQ(manager().AddPolicy(policy.get(), nullptr, nullptr), FWSTATUS_SUCCESS);

  EXPECT_EQ(control().Snapshot(),
            "policy {50585450-0001-0000-0000-102030405060} \"HVXID_POLICY_APPLICATION\" type=2 default=ALLOW log=1\n"
            "  rule {50585450-0001-0000-0001-102030405060} \"HVXID_OPEN_MODE\" ALLOW\n"
            "  rule {50585450-0001-0000-0002-102030405060} \"HVXID_LOCKDOWN_MODE\" BLOCK_AND_RESET_CONNECTION\n"
            "  group {50585450-0001-0001-0000-102030405060}\n");
}

TEST_F(StandInTree, ThePolicyListAndIteratorShowTheTreeAsItStands) {
  ASSERT_EQ(manager().AddPolicy(NetworkPolicy().get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  ASSERT_EQ(manager().AddPolicy(NewPolicy(HVXID_POLICY_IDS).get(), nullptr, nullptr), FWSTATUS_SUCCESS);

  HvxFire::IExistingPolicyList* listed = nullptr;
  ASSERT_EQ(manager().GetExistingPolicyList(&listed, FW_POLICY_TYPE_DEFAULT), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IExistingPolicyList> list(listed);
  ASSERT_EQ(list->GetCount(), 2u);
  // Policies are listed in the order they were added.
  EXPECT_EQ(list->GetUids()[0], Id(HVXID_POLICY_NETWORK));
  EXPECT_EQ(list->GetUids()[1], Id(HVXID_POLICY_IDS));
  ASSERT_EQ(manager().GetExistingPolicyList(&listed, 7), FWSTATUS_SUCCESS);
  EXPECT_EQ(Ref<HvxFire::IExistingPolicyList>(listed)->GetCount(), 0u) << "only policies of the type asked for";

  // The sentinel shows that a refused GetPolicyIterator sets the out-pointer to null.
  HvxFire::IPolicyIterator* walked = reinterpret_cast<HvxFire::IPolicyIterator*>(0x1);
  EXPECT_EQ(manager().GetPolicyIterator(&walked, &Id(HVXID_POLICY_APPLICATION)), FWSTATUS_INVALID_POLICY_UID);
  EXPECT_EQ(walked, nullptr);
  ASSERT_EQ(manager().GetPolicyIterator(&walked, &Id(HVXID_POLICY_NETWORK)), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IPolicyIterator> iterator(walked);
  ASSERT_EQ(iterator->Rewind(0), FWSTATUS_SUCCESS);
  // Rules are reached only through a group, so before the first NextGroup there are none.
  EXPECT_EQ(iterator->NextRuleInGroup(), nullptr) << "no group yet";
  HvxFire::IGroupItem* group = iterator->NextGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(*group->GroupUid(), Id(HVXID_TCP_PORTS_RULES_GROUP));
  std::vector<GUID> rules;
  while (HvxFire::IRuleItem* item = iterator->NextRuleInGroup()) rules.push_back(*item->RuleUid());
  EXPECT_EQ(rules, (std::vector<GUID>{kWeb, kDesktop}));
  group = iterator->NextGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(*group->GroupUid(), Id(HVXID_UDP_PORTS_RULES_GROUP));
  // The udp group exists but holds no rules in this tree.
  EXPECT_EQ(iterator->NextRuleInGroup(), nullptr);
  EXPECT_EQ(iterator->NextGroup(), nullptr);

  // A rewind takes the tree as it is now; what was handed out before stays readable.
  ASSERT_EQ(manager().DeleteRule(&Id(HVXID_POLICY_NETWORK), &kWeb), FWSTATUS_SUCCESS);
  ASSERT_EQ(iterator->Rewind(0), FWSTATUS_SUCCESS);
  ASSERT_NE(iterator->NextGroup(), nullptr);
  HvxFire::IRuleItem* first = iterator->NextRuleInGroup();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first->RuleUid(), kDesktop);
  EXPECT_EQ(iterator->NextRuleInGroup(), nullptr);
  EXPECT_EQ(*group->GroupUid(), Id(HVXID_UDP_PORTS_RULES_GROUP));
}

TEST_F(StandInTree, ADeleteLoopOverNumberedRulesEndsAtTheFirstGap) {
  auto policy = NewPolicy(HVXID_POLICY_NETWORK);
  const GUID& group = Id(HVXID_NETWORK_APPLICATIONS_GROUP);
  ASSERT_EQ(policy->AddGroup(&group), FWSTATUS_SUCCESS);
  ASSERT_EQ(manager().AddPolicy(policy.get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  auto numbered = [&](std::uint32_t n) {
    GUID uid = group;
    // n is copied into bytes 4 to 7 of Data4 of the group's uid, so rules 1 to 3 get three
    // distinct uids.
    std::memcpy(uid.Data4 + 4, &n, sizeof(n));
    return uid;
  };
  for (std::uint32_t n = 1; n <= 3; ++n) {
    Describe(rule(), numbered(n), u"Program", FW_ACTION_ALLOW);
    ASSERT_EQ(manager().AddRuleToGroup(&Id(HVXID_POLICY_NETWORK), &group, rule()), FWSTATUS_SUCCESS);
  }
  std::uint32_t deleted = 0;
  for (std::uint32_t n = 1; n < 100; ++n) {
    const GUID uid = numbered(n);
    // Rule 4 was never added, so its delete fails and the loop stops after 3, the first gap.
    if (manager().DeleteRule(&Id(HVXID_POLICY_NETWORK), &uid) != FWSTATUS_SUCCESS) break;
    ++deleted;
  }
  EXPECT_EQ(deleted, 3u);
}

TEST_F(StandInTree, TwentyThousandRulesAreAddedUpdatedAndDeletedByUid) {
  auto policy = NewPolicy(HVXID_POLICY_APPLICATION);
  const GUID& group = Id(HVXID_APPLICATION_GROUP);
  ASSERT_EQ(policy->AddGroup(&group), FWSTATUS_SUCCESS);
  const GUID& application = Id(HVXID_POLICY_APPLICATION);
  ASSERT_EQ(manager().AddPolicy(policy.get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  constexpr std::uint32_t kRules = 20000;
  auto program = [](std::uint32_t n) {
    GUID uid = GUID_NULL;
    // Data1 = n + 1 gives uids 1 to 20000 in Data1, one per rule.
    uid.Data1 = n + 1;
    return uid;
  };
  for (const bool update : {false, true}) {
    for (std::uint32_t n = 0; n < kRules; ++n) {
      Describe(rule(), program(n), u"C:\\Program Files\\App\\app.exe",
               update ? FW_ACTION_BLOCK_AND_RESET_CONNECTION : FW_ACTION_ALLOW);
      // The first two bytes hold n's low and high byte. n stays below 65536, so every rule gets a
      // different hash.
      const BYTE md5[16] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8)};
      matches().AddApplicationHash(md5, FALSE);
      // The first pass adds each rule to the group and the second updates the same uids in place.
      ASSERT_EQ(
          update ? manager().UpdateRule(&application, rule()) : manager().AddRuleToGroup(&application, &group, rule()),
          FWSTATUS_SUCCESS)
          << n;
    }
  }
  const std::string snapshot = control().Snapshot();
  // The policy and group lines make 2, and each rule adds a rule line and one match line: 2 +
  // 2*20000 = 40002.
  EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), '\n'), 2 + 2 * kRules);
  // The policy line ends in log=1, so " ALLOW\n" could only come from a rule that the update
  // missed.
  EXPECT_EQ(snapshot.find(" ALLOW\n"), std::string::npos) << "every rule was updated";
  for (std::uint32_t n = 0; n < kRules; ++n) {
    const GUID uid = program(n);
    ASSERT_EQ(manager().DeleteRule(&application, &uid), FWSTATUS_SUCCESS) << n;
  }
  EXPECT_EQ(control().Snapshot(),
            "policy {50585450-0001-0000-0000-102030405060} \"HVXID_POLICY_APPLICATION\" type=2 default=ALLOW log=1\n"
            "  group {50585450-0001-0002-0000-102030405060}\n");
}

}  // namespace
}  // namespace firecore_test
