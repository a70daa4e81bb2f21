// The core's events that are no questions: reputation rule hits, blocked programs, logged
// inbound traffic with its decision reason, the blocks of unknown programs and of the
// lockdown mode, connections closing.
#include "app_event_fixture.h"

#include <gmock/gmock.h>

namespace firecore_test {
namespace {

// One scripted core event together with what the engine's double should record for it.
struct TrafficCase {
  const char* what;
  const char16_t* ruleUid;  // braced; null: the ask rule
  // FW_LOG_EVENT_TYPE_TRAFFIC or FW_LOG_EVENT_TYPE_INFO; the MD5 check at the end of the loop
  // depends on it.
  DWORD logType;
  bool inbound;
  DWORD reasonGiven;  // what the engine names as the decision reason
  DWORD recordReason;  // the record's reason; 0: no record
  // The intrusion-detection rule number the record must carry; 0 when no IDS decision is involved.
  DWORD idsNumber;
  bool answered;  // the ask is answered (allowed by the engine's double)
};

using CoreEvents = AppEventTest;

TEST_F(CoreEvents, LoggedTrafficAndBlocksReachTheEnginesLogWithTheirReasons) {
  // Each block-by-rule case sets both a rule uid and reasonGiven 0, so recordReason for those rows
  // comes from the event alone and not from GetDecisionReason.
  const TrafficCase cases[] = {
      {"inbound traffic of a logging rule", u"{50585450-0002-0000-0004-102030405060}", FW_LOG_EVENT_TYPE_TRAFFIC, true,
       PTXP_RULE_MADE_DECISION_BY_IP_RULE, PTXP_RULE_MADE_DECISION_BY_IP_RULE, 0, false},
      {"outbound traffic is not logged", u"{50585450-0002-0000-0004-102030405060}", FW_LOG_EVENT_TYPE_TRAFFIC, false,
       PTXP_RULE_MADE_DECISION_BY_IP_RULE, 0, 0, false},
      {"an inbound ask is logged only when intrusion detection decided", nullptr, FW_LOG_EVENT_TYPE_TRAFFIC, true,
       PTXP_RULE_MADE_DECISION_BY_PORT_RULE, 0, 0, true},
      {"an inbound ask decided by intrusion detection names its rule", nullptr, FW_LOG_EVENT_TYPE_TRAFFIC, true,
       PTXP_RULE_MADE_DECISION_BY_IDS, PTXP_RULE_MADE_DECISION_BY_IDS, 0x2A, true},
      {"an unknown program blocked inbound", u"{50585450-0002-0007-0003-102030405060}", FW_LOG_EVENT_TYPE_INFO, true,
       0, PTXP_RULE_MADE_DECISION_BY_UNSOLICITED_DATA, 0, false},
      {"the lockdown mode blocked inbound", u"{50585450-0001-0000-0002-102030405060}", FW_LOG_EVENT_TYPE_INFO, true,
       0, PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL, 0, false},
      {"the lockdown mode blocked outbound", u"{50585450-0001-0000-0002-102030405060}", FW_LOG_EVENT_TYPE_INFO, false,
       0, 0, 0, false},
  };
  // GetDecisionReason hands this uid back only when decisionReason is
  // PTXP_RULE_MADE_DECISION_BY_IDS, which only the fourth case uses.
  bridge_.idsRule = Uid(u"{50585450-0003-0001-002A-102030405060}");
  // Allow remote verdicts and full rule permission so that the ask cases (null ruleUid) get
  // answered.
  bridge_.remoteVerdict = [](const FireAddress&, USHORT) { return FW_ACTION_ALLOW; };
  bridge_.rulePermission = [](DWORD& permission, BOOL&) {
    permission = PERMISSION_FULL;
    return TRUE;
  };
  for (const TrafficCase& c : cases) {
    SCOPED_TRACE(c.what);
    bridge_.decisionReason = c.reasonGiven;
    // The double's records and the control's replies pile up across cases, so each case compares
    // against counts taken before it is raised.
    const std::size_t before = bridge_.trafficEvents().size();
    const std::size_t repliesBefore = control().Replies().size();
    hvxfwctl::EventSpec event = Ask(7, c.inbound);
    // With a rule uid the ask becomes a block by that rule; without one it stays the ask itself.
    if (c.ruleUid != nullptr) {
      event.ruleUid = Uid(c.ruleUid);
      event.action = FW_ACTION_BLOCK_PACKET;
    }
    event.logType = c.logType;
    // A fixed event time, so the record's timestamp can be compared exactly below.
    event.time = 133000000000000000ull;
    Raise({event});
    const auto records = bridge_.trafficEvents();
    EXPECT_EQ(control().Replies().size() - repliesBefore, c.answered ? 1u : 0u);
    // recordReason 0 means the case must add no record at all.
    if (c.recordReason == 0) {
      EXPECT_EQ(records.size(), before);
      continue;
    }
    ASSERT_EQ(records.size(), before + 1);
    const FireCoreTrafficEvent& record = records.back();
    EXPECT_EQ(record.reason, c.recordReason);
    EXPECT_EQ(record.idsRuleNumber, c.idsNumber);
    EXPECT_EQ(record.timestamp, 133000000000000000ull);
    // The port depends on the direction: 443 for inbound cases, 50000 for outbound, compared after
    // Net conversion.
    EXPECT_EQ(record.sourcePort, Net(c.inbound ? 443 : 50000)) << "network order, as the core gives it";
    // The reason text must start with the reason's name followed by a colon, for example the name
    // of PTXP_RULE_MADE_DECISION_BY_IDS and then ":".
    EXPECT_TRUE(record.reasonText.starts_with(std::u16string(DecisionReasonName(c.recordReason)) + u":"));
    EXPECT_EQ(record.processPath, u"C:\\Program Files\\App\\app.exe");
    EXPECT_EQ(record.md5Text.empty(), c.logType != FW_LOG_EVENT_TYPE_TRAFFIC) << "the MD5 only for traffic records";
  }
  EXPECT_THAT(control().Violations(), ::testing::IsEmpty());
}

// Raises two reputation rule hits, a closed and an opened connection and one event with an
// unrecognised GUID, all for the same process 8.
TEST_F(CoreEvents, ReputationRuleHitsBlockedProgramsAndClosedConnectionsGoToTheEngineAlone) {
  hvxfwctl::EventSpec blockHit = Ask(8);
  // The block hit carries the reputation rule only among its further matches; the allow hit names
  // its rule directly and allows.
  blockHit.furtherMatches = {{GUID_NULL, GUID_NULL, Uid(u"{50585450-0001-0004-0001-102030405060}")}};
  hvxfwctl::EventSpec allowHit = Ask(8);
  allowHit.ruleUid = Uid(u"{50585450-0001-0005-0001-102030405060}");
  allowHit.action = FW_ACTION_ALLOW;
  hvxfwctl::EventSpec closed = CoreEvent(GUID_FIRECORE_EVENT_CONNECTION_CLOSED, 8);
  hvxfwctl::EventSpec opened = CoreEvent(GUID_FIRECORE_EVENT_CONNECTION_OPENED, 8);
  // An unrecognised event type, marked as inbound traffic, must still produce no traffic record.
  hvxfwctl::EventSpec ignored = CoreEvent(Uid(u"{3D99219F-CE44-4D53-BD16-0FD73232EF81}"), 8);
  ignored.logType = FW_LOG_EVENT_TYPE_TRAFFIC;
  ignored.direction = FW_DIRECTION_INBOUND;
  Raise({blockHit, allowHit, closed, opened, ignored});
  // One entry per reputation hit, in raise order: TRUE for the block hit, FALSE for the allow hit.
  EXPECT_THAT(bridge_.sqRuleMatches(), ::testing::ElementsAre(TRUE, FALSE));
  EXPECT_EQ(bridge_.endpointTraffic.load(), 1);
  EXPECT_EQ(bridge_.connectionTraffic.load(), 1);
  EXPECT_THAT(bridge_.trafficEvents(), ::testing::IsEmpty());
  EXPECT_THAT(control().OpenEvents(), ::testing::ElementsAre(1u)) << "a reputation rule hit is not answered here";

  // CheckBlockedApplication now answers TRUE, so the next ask must not reach QueueAppEvent.
  bridge_.blockedApplication = TRUE;
  Raise({Ask(9)});
  EXPECT_THAT(bridge_.queuedEvents(), ::testing::IsEmpty()) << "the engine handled the blocked program";
  bridge_.ClearAppEvents();
}

}  // namespace
}  // namespace firecore_test
