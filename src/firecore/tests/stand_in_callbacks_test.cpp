// The core's callbacks, raised on the stand-in's own threads, and the replies it records.
#include "stand_in_core.h"

#include <ptxtest/patience.h>

#include <chrono>
#include <cstring>
#include <set>

namespace firecore_test {
namespace {

// This converts the shared patience from chrono milliseconds into the DWORD that WaitForCallbacks
// takes.
constexpr DWORD kWait = std::chrono::milliseconds(ptxtest::kPatience).count();

class StandInCallbacks : public StandInCore {
 protected:
  // bound_ is a member, so it is destroyed before ~StandInCore runs; its references are gone
  // before LiveObjects is checked.
  StandInCallbacks() : bound_(Bind()) {}

  void Listen(const Ref<RecordingSink>& sink) {
    // An ASSERT inside this helper ends only the helper, not the calling test.
    ASSERT_EQ(bound_.control->RegisterForNotifications(sink.get(), &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  }

  // An ask event that the core expects a reply to; the tests show such events receive nonzero ids
  // unless a test sets one.
  static hvxfwctl::EventSpec Ask(ULONGLONG pid) {
    hvxfwctl::EventSpec ask;
    ask.ruleUid = Uid(u"{50585450-0001-0000-0006-102030405060}");
    ask.action = FW_ACTION_ASK_POINT_PRODUCT;
    ask.processId = pid;
    ask.imagePath = u"C:\\Program Files\\App\\app.exe";
    return ask;
  }

  Bound bound_;
};

TEST_F(StandInCallbacks, AsksFromFourThreadsAtOnceReachTheSinkAndEachGetsItsReply) {
  HvxFire::IControl* core = bound_.control.get();
  // The reply is sent from inside OnEvent on the core's thread. Events with id 0 cannot be
  // answered, so they are skipped.
  const auto sink = RecordingSink::Make([core](HvxFire::IEventLog* event) {
    if (event->GetEventId() != 0) core->ReplyToEvent(event->GetEventId(), FW_ACTION_ALLOW, 0, 0);
  });
  Listen(sink);
  std::vector<hvxfwctl::EventSpec> asks;
  for (ULONGLONG pid = 1; pid <= 40; ++pid) asks.push_back(Ask(pid));

  // Forty asks are spread over four raising threads; the returned ids come back in the order the
  // asks were given.
  const std::vector<ULONGLONG> ids = control().RaiseEvents(asks, 4);
  // Waiting here ensures every OnEvent, and the reply made inside it, has finished before anything
  // is checked.
  ASSERT_TRUE(control().WaitForCallbacks(kWait));

  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(std::set<ULONGLONG>(ids.begin(), ids.end()).size(), 40u) << "every ask has an id of its own";
  const auto seen = sink->events();
  ASSERT_EQ(seen.size(), 40u);
  std::set<std::thread::id> threads;
  for (const auto& event : seen) {
    threads.insert(event.thread);
    EXPECT_EQ(event.imagePath, u"C:\\Program Files\\App\\app.exe");
  }
  // Four distinct threads are expected, and the test's own thread must not be one of them.
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(control().Replies().size(), 40u);
  // Each ask was answered inside its callback, so none is left open and nothing counts as a
  // violation.
  EXPECT_TRUE(control().OpenEvents().empty());
  EXPECT_TRUE(control().Violations().empty());

  // A second reply to one id, and one to an id never raised, are violations.
  EXPECT_EQ(core->ReplyToEvent(ids[7], FW_ACTION_BLOCK_AND_RESET_CONNECTION, 0, 0), FWSTATUS_INVALID_PARAMETER);
  EXPECT_EQ(core->ReplyToEvent(999999, FW_ACTION_ALLOW, 0, 0), FWSTATUS_INVALID_PARAMETER);
  EXPECT_EQ(control().Violations(), (std::vector<std::string>{"second reply to event " + std::to_string(ids[7]),
                                                              "reply to unknown event 999999"}));
  const auto replies = control().Replies();
  // Violating replies are still recorded, making 42. Entry 40 is the second reply to ids[7] and
  // keeps the action it was sent with.
  ASSERT_EQ(replies.size(), 42u);
  EXPECT_TRUE(replies[40].violation);
  EXPECT_EQ(replies[40].action, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
}

TEST_F(StandInCallbacks, AsksWithoutAReplyStayOpen) {
  const auto sink = RecordingSink::Make();
  Listen(sink);
  hvxfwctl::EventSpec traffic = Ask(9);
  // A non-ask action gets id 0 and is never open.
  traffic.action = FW_ACTION_BLOCK_PACKET;  // nothing to answer
  hvxfwctl::EventSpec numbered = Ask(10);
  // An explicit eventId is kept as given rather than assigned.
  numbered.eventId = 77;
  // With one thread the numbering is predictable: the first ask gets 1, the traffic event gets 0,
  // and the numbered event keeps 77.
  const auto ids = control().RaiseEvents({Ask(8), traffic, numbered}, 1);
  ASSERT_TRUE(control().WaitForCallbacks(kWait));
  EXPECT_EQ(ids, (std::vector<ULONGLONG>{1, 0, 77}));
  EXPECT_EQ(control().OpenEvents(), (std::vector<ULONGLONG>{1, 77}));
  EXPECT_EQ(bound_.control->ReplyToEvent(77, FW_ACTION_ALLOW, 0, 0), FWSTATUS_SUCCESS);
  // Event 1 stays open; nothing replied to it.
  EXPECT_EQ(control().OpenEvents(), (std::vector<ULONGLONG>{1}));
}

TEST_F(StandInCallbacks, AnEventReportsItsValuesAsTheCoreGivesThem) {
  const GUID group = Uid(u"{50585450-0001-0003-0000-102030405060}");
  const GUID policy = Uid(u"{50585450-0001-0000-0000-102030405060}");
  const GUID further = Uid(u"{50585450-0001-0003-0001-102030405060}");
  std::vector<std::string> problems;
  // The checks run on the core's thread, so failures are collected into problems and asserted on
  // the test thread after the wait.
  const auto sink = RecordingSink::Make([&](HvxFire::IEventLog* event) {
    auto check = [&](bool ok, const char* what) {
      if (!ok) problems.push_back(what);
    };
    check(*event->GetRuleUid() == GUID_FIRECORE_EVENT_CONNECTION_OPENED, "rule uid");
    check(event->GetEventId() == 0, "no reply is possible");
    check(event->GetLogType() == FW_LOG_EVENT_TYPE_INFO, "log type");
    check(*event->GetTime() == 133000000000000000ull, "time");
    check(std::memcmp(event->GetSource()->address, "\x0A\x00\x00\x01", 4) == 0, "source");
    check(event->GetDestination()->version == 4, "destination");
    check(event->GetProtocol() == 6, "protocol");
    // The spec gives ports in host order and the event returns them swapped: for example, Net(443)
    // is 0xBB01, since 443 is 0x01BB.
    check(event->GetSourcePort() == Net(49152) && event->GetDestinationPort() == Net(443), "ports in network order");
    check(event->GetProcessId() == 4242, "process id");
    check(event->GetMd5() == nullptr, "no MD5");
    check(event->GetDirection() == FW_DIRECTION_OUTBOUND, "direction");
    GUID g{}, p{}, r{};
    // Each further match is returned once, and the next call reports that none is left.
    check(event->NextMatchedRule(&g, &p, &r) && g == group && p == policy && r == further, "further match");
    check(!event->NextMatchedRule(&g, &p, &r), "once through");
    check(event->GetFirstByteCount(0, 0) == 1000 && event->GetSecondByteCount() == 2000, "byte counters");
    check(event->GetConnectionId() == 55, "connection id");
  });
  Listen(sink);
  hvxfwctl::EventSpec opened;
  opened.ruleUid = GUID_FIRECORE_EVENT_CONNECTION_OPENED;
  opened.logType = FW_LOG_EVENT_TYPE_INFO;
  opened.time = 133000000000000000ull;
  opened.source = V4(10, 0, 0, 1);
  opened.destination = V4(93, 184, 216, 34);
  opened.protocol = 6;
  opened.sourcePort = 49152;
  opened.destinationPort = 443;
  opened.processId = 4242;
  opened.furtherMatches = {{group, policy, further}};
  opened.firstByteCount = 1000;
  opened.secondByteCount = 2000;
  opened.connectionId = 55;
  control().RaiseEvents({opened}, 1);
  ASSERT_TRUE(control().WaitForCallbacks(kWait));
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  // An info event carries id 0, so there is nothing for it to leave open.
  EXPECT_TRUE(control().OpenEvents().empty());
}

TEST_F(StandInCallbacks, IpConfigurationChangesCarryTheMachinesAddresses) {
  const auto sink = RecordingSink::Make();
  Listen(sink);
  control().RaiseIpConfigChanged(3, 3);
  ASSERT_TRUE(control().WaitForCallbacks(kWait));
  // Three notifications are recorded, each with four addresses.
  EXPECT_EQ(sink->ipConfigAddressCounts(), (std::vector<DWORD>{4, 4, 4})) << "two adapters of two addresses each";
}

TEST_F(StandInCallbacks, NothingIsRaisedWithoutARegisteredSink) {
  EXPECT_FALSE(control().HasNotificationSink());
  // With no sink registered, nothing is raised and no ids come back.
  EXPECT_TRUE(control().RaiseEvents({Ask(1)}, 2).empty());
  const auto sink = RecordingSink::Make();
  Listen(sink);
  EXPECT_TRUE(control().HasNotificationSink());
  EXPECT_EQ(bound_.control->UnregisterForNotifications(), FWSTATUS_SUCCESS);
  EXPECT_FALSE(control().HasNotificationSink());
  // Registration is refused for any class but GUID_FIRECORE_EVENTS, so the sink stays unregistered
  // until Listen runs again.
  ASSERT_EQ(bound_.control->RegisterForNotifications(sink.get(), &IID_HvxFireControl), FWSTATUS_INVALID_PARAMETER)
      << "only the core's event class";
  Listen(sink);
  // Unregistering the point product with the sink still registered must drop the sink as well.
  EXPECT_EQ(bound_.core->Unregister(&kPointProduct, 1), FWSTATUS_SUCCESS);
  EXPECT_FALSE(control().HasNotificationSink()) << "unregistering the point product drops its sink";
  EXPECT_TRUE(control().OpenEvents().empty());
}

}  // namespace
}  // namespace firecore_test
