// The system-service ports in the tree: the per-service rules of the TCP and UDP groups,
// the stealth group's open ports, the standard-only and forwarded checks, the Teredo
// port that is never opened, and the neutralising of rules of services that changed.
#include <gmock/gmock.h>

#include <win32/text/utf.h>

#include <string>
#include <vector>

#include "firecore/policy/rule_uids.h"
#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::ElementsAre;

// Every test starts with all three policies built, so the TCP, UDP and check rules that
// UpdatePortRules changes already exist.
class PortRules : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    BuildAll();
  }
  // A braced GUID string is 38 characters, so 39 WCHARs hold it with its terminator. It is the
  // same uid form that RuleText looks up and that rule lines start with.
  static std::u16string UidText(const PortRuleId& id) {
    WCHAR text[39] = {};
    StringFromGUID2(UidFromBytes(id.data()), text, 39);
    return text;
  }
  // The rule's line and matches without its uid.
  std::string Rule(std::u16string_view name) {
    // Rule lines start with "rule {uid} ", so cutting through the first "} " leaves the name,
    // action and matches. For example, "rule {…} \"RPC\" ALLOW\n" gives "\"RPC\" ALLOW\n"; text
    // with no "} " is returned whole.
    std::string text = RuleText(name);
    const std::size_t uidEnd = text.find("} ");
    return uidEnd == std::string::npos ? text : text.substr(uidEnd + 2);
  }
  // Both port groups live in the network policy, so only the group is passed.
  std::vector<std::string> GroupRules(HvxIdIndex group) { return PolicyTest::GroupRules(HVXID_POLICY_NETWORK, group); }
};

TEST_F(PortRules, EachKindOfServiceGetsItsRules) {
  // Each case gives the service's three flags and what UpdatePortRules must leave. That is the
  // rule headers in each port group, the whole allowed-ports rule, and for each of the four checks
  // either "disabled" or a range it must carry.
  const struct {
    const char* what;
    bool enabled, standardOnly, forward;
    std::vector<std::string> tcpGroup, udpGroup;
    std::string allowed, standardTcp, standardUdp, forwardedTcp, forwardedUdp;
  } cases[] = {
      {"an open service",
       true, false, false,
       {"\"svc\" ALLOW"}, {},
       "\"HVXID_CHECK_ALLOWED_PORTS\" ALLOW\n  match port-range local 135 135 flags=4\n",
       "disabled", "disabled", "disabled", "disabled"},
      {"a forwarded open service",
       true, false, true,
       {"\"svc\" ALLOW"}, {},
       "\"HVXID_CHECK_ALLOWED_PORTS\" ALLOW\n  match port-range local 135 135 flags=4\n",
       "disabled", "disabled", "local 135 135", "local 500 501"},
      {"a standard-only service",
       true, true, false,
       {"\"svc\" BLOCK_PACKET log=1"}, {"\"svc\" BLOCK_PACKET log=1"},
       "\"HVXID_CHECK_ALLOWED_PORTS\" ALLOW disabled\n",
       "local 135 135", "local 500 501", "disabled", "disabled"},
      {"a forwarded standard-only service",
       true, true, true,
       {"\"svc\" BLOCK_PACKET log=1"}, {"\"svc\" BLOCK_PACKET log=1"},
       "\"HVXID_CHECK_ALLOWED_PORTS\" ALLOW disabled\n",
       "local 135 135", "local 500 501", "local 135 135", "local 500 501"},
      {"a closed service",
       false, false, false,
       {"\"svc\" BLOCK_PACKET log=1"}, {"\"svc\" BLOCK_PACKET log=1"},
       "\"HVXID_CHECK_ALLOWED_PORTS\" ALLOW disabled\n",
       "disabled", "disabled", "disabled", "disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the services, reloading the core and rebuilding makes each case start from the
    // built policies with only its own service.
    settings_.sysPorts.clear();
    ASSERT_TRUE(control().LoadSnapshot("", nullptr));
    BuildAll();
    // The service's TCP ports are "135" and its UDP ports "500-501", which the expected ranges
    // show as local 135 135 and local 500 501.
    CSystemServicePort& port = AddService(u"svc", c.enabled, c.standardOnly, c.forward, u"135", u"500-501");
    ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
    EXPECT_EQ(GroupRules(HVXID_TCP_PORTS_RULES_GROUP), c.tcpGroup);
    EXPECT_EQ(GroupRules(HVXID_UDP_PORTS_RULES_GROUP), c.udpGroup);
    EXPECT_EQ(Rule(u"HVXID_CHECK_ALLOWED_PORTS"), c.allowed);
    const std::pair<const char16_t*, std::string> checks[] = {{u"HVXID_CHECK_STANDARD_IPS_BY_TCP", c.standardTcp},
                                                              {u"HVXID_CHECK_STANDARD_IPS_BY_UDP", c.standardUdp},
                                                              {u"HVXID_CHECK_FORWARDED_TCP_PORTS", c.forwardedTcp},
                                                              {u"HVXID_CHECK_FORWARDED_UDP_PORTS", c.forwardedUdp}};
    for (const auto& [name, expected] : checks) {
      SCOPED_TRACE(plat::Utf16ToUtf8(name));
      const std::string rule = Rule(name);
      // "disabled" stands for a check that is turned off and carries no port range. Any other
      // value is a range that the enabled check must contain.
      if (expected == "disabled") {
        EXPECT_NE(rule.find(" disabled\n"), std::string::npos) << rule;
        EXPECT_EQ(rule.find("port-range"), std::string::npos) << rule;
      } else {
        EXPECT_EQ(rule.find(" disabled"), std::string::npos) << rule;
        EXPECT_NE(rule.find(expected), std::string::npos) << rule;
      }
    }
    // Every kind gets a TCP rule id. A UDP id is set only for a closed or standard-only service,
    // which matches the empty UDP group of the open cases.
    const PortRuleId zero{};
    EXPECT_NE(port.tcpRuleId, zero);
    EXPECT_EQ(port.udpRuleId != zero, !c.enabled || c.standardOnly) << "an open service has no UDP rule";
  }
}

// An open service's TCP rule allows its ports to any program, as the application match "*" shows,
// and it is found by the uid stored in the service.
TEST_F(PortRules, AnOpenServiceAllowsItsTcpPortsToPrograms) {
  CSystemServicePort& port = AddService(u"RPC", true, false, false, u"135", u"");
  ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
  EXPECT_EQ(RuleText(UidText(port.tcpRuleId)), "rule " + plat::Utf16ToUtf8(UidText(port.tcpRuleId)) +
                                                   " \"RPC\" ALLOW\n  match port-range local 135 135 flags=4\n"
                                                   "  match application \"*\"\n");
}

// Tracking set in the settings or in the service adds an inbound direction match ahead of the port
// range. Only 0/0 leaves the block without a direction match.
TEST_F(PortRules, UdpTrackingOnEitherLevelRestrictsTheUdpBlockToInbound) {
  const struct {
    DWORD settingsTracking, serviceTracking;
    bool inboundOnly;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settingsTracking << "/" << c.serviceTracking);
    settings_.sysPorts.clear();
    settings_.udpTracking = c.settingsTracking;
    AddService(u"closed", false, false, false, u"", u"161").udpTracking = c.serviceTracking;
    ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
    const std::string rule = Rule(u"closed");
    EXPECT_EQ(rule, std::string("\"closed\" BLOCK_PACKET log=1\n") + (c.inboundOnly ? "  match direction inbound\n" : "") +
                        "  match port-range local 161 161 flags=4\n");
  }
}

// A rule is sent only when the core took one of its ranges; otherwise its id is zeroed.
TEST_F(PortRules, AServiceWhoseRangesTheCoreRefusesGetsNoRule) {
  // Refusing every AddPortRange from the first call on refuses both the TCP 23 and the UDP 69
  // range.
  CSystemServicePort& port = AddService(u"refused", false, false, false, u"23", u"69");
  ASSERT_TRUE(control().FailCall("IMatchListBuilder::AddPortRange", 1, FWSTATUS_FAILURE, true));
  ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
  control().ClearFailures();
  EXPECT_THAT(GroupRules(HVXID_TCP_PORTS_RULES_GROUP), ElementsAre());
  EXPECT_THAT(GroupRules(HVXID_UDP_PORTS_RULES_GROUP), ElementsAre());
  EXPECT_EQ(port.tcpRuleId, PortRuleId{});
  EXPECT_EQ(port.udpRuleId, PortRuleId{});
}

// A service that changes state gets new uids: its old rules are neutralised by the
// clean-up, its TCP rule of the current uid is replaced by the new one.
TEST_F(PortRules, AServiceThatChangesStateLeavesItsOldRulesNeutralised) {
  // The first update and clean-up record the open service's TCP uid. Turning the service off and
  // updating again then gives it a block rule under a new uid.
  CSystemServicePort& port = AddService(u"svc", true, false, false, u"135", u"500");
  ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
  ASSERT_TRUE(bridge_.CleanUpPortRules(settings_));
  const std::u16string openUid = UidText(port.tcpRuleId);
  port.enabled = 0;
  ASSERT_TRUE(bridge_.UpdatePortRules(settings_));
  ASSERT_TRUE(bridge_.CleanUpPortRules(settings_));
  // The old uid now holds a disabled rule that blocks and resets, matched only to this test's own
  // process id.
  EXPECT_EQ(RuleText(openUid), "rule " + plat::Utf16ToUtf8(openUid) +
                                   " \"Deleted rule\" BLOCK_AND_RESET_CONNECTION disabled\n  match process-id " +
                                   std::to_string(GetCurrentProcessId()) + "\n");
  // The TCP group keeps this placeholder in place of the old allow rule, ahead of the new block
  // rule.
  EXPECT_THAT(GroupRules(HVXID_TCP_PORTS_RULES_GROUP), ElementsAre("\"Deleted rule\" BLOCK_AND_RESET_CONNECTION disabled",
                                                                   "\"svc\" BLOCK_PACKET log=1"));
  // Once the service is removed from the settings, clean-up also neutralises the closed service's
  // UDP rule. The UDP group then holds just that one placeholder, because the open service never
  // had a UDP rule.
  settings_.sysPorts.clear();
  ASSERT_TRUE(bridge_.CleanUpPortRules(settings_));
  EXPECT_THAT(GroupRules(HVXID_UDP_PORTS_RULES_GROUP), ElementsAre("\"Deleted rule\" BLOCK_AND_RESET_CONNECTION disabled"));
}

// Both cases stop before any rule is sent: a zero enable flag, or a zero port with the flag set.
// Each returns false and logs its reason once at level 1, and the core's snapshot is unchanged
// across both.
TEST_F(PortRules, NoTeredoRuleIsEverSent) {
  const struct {
    DWORD enableTeredo;
    USHORT port;
    const char* line;
  } cases[] = {{0, 0, "Teredo port will NOT be opened because m_dwEnableTeredo = 0"},
               {1, 0, "Teredo port will NOT be opened because m_nTeredoPort = 0"}};
  const std::string before = control().Snapshot();
  for (const auto& c : cases) {
    settings_.m_dwEnableTeredo = c.enableTeredo;
    settings_.m_nTeredoPort = c.port;
    ptxtest::LogCapture log;
    EXPECT_FALSE(bridge_.UpdateTeredoRule(settings_));
    EXPECT_THAT(log.LinesOf(u"CFireCore::UpdateTeredoRule"),
                ElementsAre(ptxtest::LogLine{1, u"CFireCore::UpdateTeredoRule", c.line}));
  }
  EXPECT_EQ(control().Snapshot(), before);
}

}  // namespace
}  // namespace firecore_test
