// The questions of the core's ask rules: answered at once from the caches and settings, or
// kept pending until the engine decides, each answered once; process ends, the engine's
// own process, DNS, programs without an MD5, shutdown and exhausted memory.
#include "app_event_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace firecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine's decision about one queued event.
struct Decision {
  // The three values go, in this order, to Decide for the event queued at the same position;
  // sqVerdict defaults to 0, so most rows give only a permission and an action.
  DWORD permission;
  DWORD action;
  DWORD sqVerdict = 0;
};

// One row of AnswersEachAskOnce. A null arrange or check is skipped. Replies are compared as a
// whole map with RepliesById, so any raised event that is not listed here must get no reply at
// all.
struct EdgeCase {
  const char* name;
  std::function<void(AppEventTest&)> arrange;  // before the events are raised
  std::vector<hvxfwctl::EventSpec> events;
  // Decision i goes to queuedEvents()[i], read again before each decision; a row with more
  // decisions than queued events fails on ASSERT_LT.
  std::vector<Decision> decisions;  // for the queued events, in the order they were queued
  std::vector<std::pair<std::size_t, DWORD>> replies;  // event index, action
  // Compared with queuedEvents().size() at the end, so answered events still count. The first row
  // expects 3 queued but only 1 pending.
  std::size_t queued;                                   // events handed to the engine
  std::size_t pending;                                  // events left waiting
  std::function<void(AppEventTest&)> check;            // more, after the decisions
};

// gtest prints a parameter through PrintTo, so a failure names the row instead of dumping the
// struct's bytes.
void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

// Makes the fixture's Ask, CoreEvent, bridge_, owner_ and control() public. The free helpers and
// the lambdas in kEdgeCases receive an AppEventTest& and reach these through a static_cast. The
// cast holds because AnswersEachAskOnce always passes *this of an AppEventCases.
class AppEventCases : public AppEventTest, public ::testing::WithParamInterface<EdgeCase> {
 public:
  using AppEventTest::Ask;
  using AppEventTest::CoreEvent;
  EngineDouble& bridge() { return bridge_; }
  OwnerThread& owner() { return owner_; }
  hvxfwctl::ITestControl& core() { return control(); }
};

// The test process's own id. An ask with this pid is the case of the engine's own process, which
// the bridge double runs in.
const ULONGLONG kOwnPid = GetCurrentProcessId();
// A nonzero MD5 of 16 bytes of 0xAB, used to seed a cache entry. The log test's expected line
// shows the same 32 digits for the fixture's events.
const std::array<BYTE, 16> kMd5 = [] {
  std::array<BYTE, 16> md5{};
  md5.fill(0xAB);
  return md5;
}();

// Returns the action the process cache holds for pid and direction; the rows read 0 as no entry.
// The permission and sqEnabled out values are thrown away.
DWORD CachedAction(AppEventCases& t, ULONGLONG pid, bool inbound = false) {
  DWORD permission = 0;
  BOOL sqEnabled = TRUE;
  return t.bridge().ProcessCache().Lookup(pid, inbound, permission, sqEnabled);
}

// An outbound ask to port 53 over protocol 17 (UDP): the DNS case, whose remote check the core
// skips.
hvxfwctl::EventSpec Udp53(ULONGLONG pid) {
  hvxfwctl::EventSpec ask = AppEventCases::Ask(pid, false, 53);
  ask.protocol = 17;
  return ask;
}
// Clears the optional md5, so the ask carries none.
hvxfwctl::EventSpec WithoutMd5(hvxfwctl::EventSpec ask) {
  ask.md5.reset();
  return ask;
}
// Sets the ask's rule uid from its text through Uid.
hvxfwctl::EventSpec WithRule(hvxfwctl::EventSpec ask, const char16_t* uid) {
  ask.ruleUid = Uid(uid);
  return ask;
}
// Sets an event's own action and event id. The id is what OpenEvents reports for an event left
// open; the shutdown row expects 500.
hvxfwctl::EventSpec WithAction(hvxfwctl::EventSpec event, DWORD action, ULONGLONG eventId) {
  event.action = action;
  event.eventId = eventId;
  return event;
}
// An arrange step that makes every remote rating allow, so only the process verdict can hold an
// ask pending.
void RemoteAllows(AppEventTest& t) {
  static_cast<AppEventCases&>(t).bridge().remoteVerdict = [](const FireAddress&, USHORT) { return FW_ACTION_ALLOW; };
}

// Row fields in order: name, arrange, events, decisions, replies, queued, pending, check.
const EdgeCase kEdgeCases[] = {
    {"ProcessEndAllowsItsPendingAsksAndEmptiesItsCacheEntry",
     [](AppEventTest& t) {
       // Seeds a cache entry for pid 79, which raises no ask, so the check can show that 79's end
       // removes it.
       static_cast<AppEventCases&>(t).bridge().ProcessCache().Update(79, kMd5.data(), PERMISSION_FULL, TRUE, TRUE);
     },
     {AppEventCases::Ask(77), AppEventCases::Ask(77, true), AppEventCases::Ask(78),
      AppEventCases::CoreEvent(GUID_FIRECORE_EVENT_PROCESS_TERMINATED, 77),
      AppEventCases::CoreEvent(GUID_FIRECORE_EVENT_PROCESS_TERMINATED, 79)},
     {},
     {{0, FW_ACTION_ALLOW}, {1, FW_ACTION_ALLOW}},
     3,  // the second ask of 77 waits for the first's process verdict, not for its rating
     1,
     [](AppEventTest& t) { EXPECT_EQ(CachedAction(static_cast<AppEventCases&>(t), 79), 0u); }},
    {"OwnProcessIsAllowedAtOnceWithAnEmptyCacheAndCachedWithFullAccess",
     [](AppEventTest& t) { static_cast<AppEventCases&>(t).bridge().ProcessCache().Purge(kOwnPid); },
     {AppEventCases::Ask(kOwnPid, true)},
     {},
     {{0, FW_ACTION_ALLOW}},
     0,
     0,
     [](AppEventTest& t) {
       auto& c = static_cast<AppEventCases&>(t);
       EXPECT_EQ(CachedAction(c, kOwnPid, true), FW_ACTION_ALLOW) << "never cached as blocked";
       // No remote verdict was asked, so the own process was answered before any rating.
       EXPECT_EQ(c.bridge().remoteVerdictAsks.load(), 0);
     }},
    {"Udp53SkipsTheRemoteCheckButWaitsForTheProcessVerdict",
     nullptr,
     {Udp53(50)},
     {{PERMISSION_FULL, FW_ACTION_ALLOW}},
     {{0, FW_ACTION_ALLOW}},
     1,
     0,
     [](AppEventTest& t) {
       auto& c = static_cast<AppEventCases&>(t);
       EXPECT_EQ(c.bridge().remoteVerdictAsks.load(), 0);
       // The single queued DNS ask reached the engine with only the permission question and no
       // reputation question.
       EXPECT_FALSE(c.bridge().queuedEvents().at(0)->needsSqVerdict);
       EXPECT_EQ(CachedAction(c, 50), FW_ACTION_ALLOW) << "the decision reaches the cache";
     }},
    {"ZeroMd5IsAllowedAndNotCached",
     nullptr,
     {WithoutMd5(AppEventCases::Ask(51))},
     {},
     {{0, FW_ACTION_ALLOW}},
     0,
     0,
     [](AppEventTest& t) {
       auto& c = static_cast<AppEventCases&>(t);
       // 0 means the answer to an ask without an MD5 was not stored in the cache.
       EXPECT_EQ(CachedAction(c, 51), 0u);
       EXPECT_EQ(c.bridge().remoteVerdictAsks.load(), 0);
     }},
    {"TwoAsksOfOneProcessAreAnsweredTogetherWithItsBlock",
     RemoteAllows,
     {AppEventCases::Ask(60), AppEventCases::Ask(60, false, 8080)},
     {{PERMISSION_BLOCK_OR_ASK, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     {{0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}, {1, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     1,
     0,
     nullptr},
    {"OutboundOnlyIsNotCopiedToAnInboundAskWhichGetsADecisionOfItsOwn",
     RemoteAllows,
     {AppEventCases::Ask(70), AppEventCases::Ask(70, true)},
     {{PERMISSION_OUTBOUND_ONLY, FW_ACTION_ALLOW}, {PERMISSION_BLOCK_OR_ASK, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     {{0, FW_ACTION_ALLOW}, {1, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     2,
     0,
     nullptr},
    {"WhileShuttingDownOnlyAsksAreAnswered",
     [](AppEventTest& t) { static_cast<AppEventCases&>(t).owner().Stop(); },
     {AppEventCases::Ask(80), WithAction(AppEventCases::CoreEvent(GUID_FIRECORE_EVENT_CONNECTION_OPENED, 80),
                                         FW_ACTION_BLOCK_PACKET, 500)},
     {},
     {{0, FW_ACTION_ALLOW}},
     0,
     0,
     [](AppEventTest& t) {
       auto& c = static_cast<AppEventCases&>(t);
       // The connection event raised during shutdown reached no traffic handling, so the count
       // stays 0. It was left open, which makes its id 500 the only one OpenEvents reports.
       EXPECT_EQ(c.bridge().connectionTraffic.load(), 0);
       EXPECT_THAT(c.core().OpenEvents(), ElementsAre(500u));
     }},
    {"OutOfMemoryAllowsTheAsk",
     [](AppEventTest& t) { static_cast<AppEventCases&>(t).bridge().outOfMemory = true; },
     {AppEventCases::Ask(90)},
     {},
     {{0, FW_ACTION_ALLOW}},
     0,
     0,
     nullptr},
    {"SettingsRuleAndRemoteVerdictAnswerAtOnceAndTheRemoteBlockWins",
     [](AppEventTest& t) {
       auto& c = static_cast<AppEventCases&>(t);
       c.bridge().rulePermission = [](DWORD& permission, BOOL&) {
         permission = PERMISSION_FULL;
         return TRUE;
       };
       // The settings rule gives full access but the remote rating blocks. The reply carries the
       // block, while the cache keeps the rule's ALLOW, as the check expects.
       c.bridge().remoteVerdict = [](const FireAddress&, USHORT) { return FW_ACTION_BLOCK_AND_RESET_CONNECTION; };
     },
     {AppEventCases::Ask(91)},
     {},
     {{0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     0,
     0,
     [](AppEventTest& t) { EXPECT_EQ(CachedAction(static_cast<AppEventCases&>(t), 91), FW_ACTION_ALLOW); }},
    {"BlockingRuleAnswersWithoutTheRemoteCheck",
     [](AppEventTest& t) {
       // A settings rule that blocks answers at once with BLOCK_AND_RESET_CONNECTION; the check
       // shows that no remote verdict was asked.
       static_cast<AppEventCases&>(t).bridge().rulePermission = [](DWORD& permission, BOOL&) {
         permission = PERMISSION_BLOCK_OR_ASK;
         return TRUE;
       };
     },
     {AppEventCases::Ask(92)},
     {},
     {{0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     0,
     0,
     [](AppEventTest& t) { EXPECT_EQ(static_cast<AppEventCases&>(t).bridge().remoteVerdictAsks.load(), 0); }},
    {"KnownDomainAskSkipsTheRemoteCheck",
     [](AppEventTest& t) {
       // Full access from the rule, plus a rule uid on the ask; the check expects that no remote
       // verdict was asked.
       static_cast<AppEventCases&>(t).bridge().rulePermission = [](DWORD& permission, BOOL&) {
         permission = PERMISSION_FULL;
         return TRUE;
       };
     },
     {WithRule(AppEventCases::Ask(93), u"{50585450-0001-0000-0013-102030405060}")},
     {},
     {{0, FW_ACTION_ALLOW}},
     0,
     0,
     [](AppEventTest& t) { EXPECT_EQ(static_cast<AppEventCases&>(t).bridge().remoteVerdictAsks.load(), 0); }},
    {"ReputationOnlyQuestionTakesTheVerdictTheEngineFinds",
     [](AppEventTest& t) {
       // Full access from the rule leaves only the reputation question open. The ask is queued,
       // and its Decision has action 0 and a blocking sqVerdict; that verdict becomes the reply.
       static_cast<AppEventCases&>(t).bridge().rulePermission = [](DWORD& permission, BOOL&) {
         permission = PERMISSION_FULL;
         return TRUE;
       };
     },
     {AppEventCases::Ask(94)},
     {{PERMISSION_FULL, 0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     {{0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}},
     1,
     0,
     nullptr},
    {"AskRuleEventsWithAnotherActionAndUnsortedAsksAreAllowed",
     nullptr,
     {WithAction(AppEventCases::Ask(95), FW_ACTION_BLOCK_PACKET, 300),
      WithAction(AppEventCases::CoreEvent(GUID_FIRECORE_EVENT_ENDPOINT_OPENED, 95), FW_ACTION_ASK_POINT_PRODUCT, 301)},
     {},
     {{0, FW_ACTION_ALLOW}, {1, FW_ACTION_ALLOW}},
     0,
     0,
     nullptr},
};

// Raises the row's events, gives its decisions in queue order, then retries late completions. It
// compares replies, violations, and the queued and pending counts.
TEST_P(AppEventCases, AnswersEachAskOnce) {
  const EdgeCase& c = GetParam();
  // Runs before the raise, because it changes the cache, rules or owner state that the core reads
  // when the events arrive.
  if (c.arrange) c.arrange(*this);
  const std::vector<ULONGLONG> ids = Raise(c.events);
  ASSERT_EQ(ids.size(), c.events.size());
  // The queue is re-read for each decision because a decision can make the core queue another
  // event. In the OutboundOnly row, the inbound ask is queued only after the first decision.
  for (std::size_t i = 0; i < c.decisions.size(); ++i) {
    const auto queued = bridge_.queuedEvents();
    ASSERT_LT(i, queued.size()) << "decision " << i << " has no queued event";
    Decide(queued[i].get(), c.decisions[i].permission, c.decisions[i].action, c.decisions[i].sqVerdict);
  }
  // A late completion of any queued event is skipped: its question was answered.
  for (const CHvxAppEventPtr& event : bridge_.queuedEvents())
    if (event->action != 0 && event->sqVerdict != 0) bridge_.ReplyAppEvent(event.get());

  // Keyed by the id Raise returned for each index. For example, reply {1, BLOCK} expects ids[1] to
  // be replied with BLOCK.
  std::map<ULONGLONG, DWORD> expected;
  for (const auto& [index, action] : c.replies) expected[ids.at(index)] = action;
  EXPECT_EQ(RepliesById(), expected);
  EXPECT_THAT(control().Violations(), IsEmpty());
  EXPECT_EQ(bridge_.queuedEvents().size(), c.queued);
  EXPECT_EQ(bridge_.PendingAppEvents(), c.pending);
  if (c.check) c.check(*this);
}

// Names each instance after its row's name, so every name must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(EdgeCases, AppEventCases, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

using AppEventLog = AppEventTest;

// Raises a PROCESS_CREATED event twice, once at its own level and once as a warning, together with
// a DNS ask at info level. Only the warning copy may write an "Event[" line. The DNS ask's ALLOW
// must be logged both when the reputation verdict is set and when the reply is sent.
TEST_F(AppEventLog, InfoEventsWriteNoEventLineAndAnswersAreLogged) {
  ptxtest::LogCapture log;
  hvxfwctl::EventSpec info = CoreEvent(GUID_FIRECORE_EVENT_PROCESS_CREATED, 33);
  hvxfwctl::EventSpec traffic = info;
  traffic.logType = FW_LOG_EVENT_TYPE_WARNING;
  hvxfwctl::EventSpec udp = Ask(33, false, 53);
  udp.protocol = 17;
  udp.logType = FW_LOG_EVENT_TYPE_INFO;
  bridge_.remoteVerdict = [](const FireAddress&, USHORT) { return FW_ACTION_ALLOW; };
  Raise({info, traffic, udp});
  // The DNS ask is the first queued event; deciding it produces the ReplyAppEvent line checked
  // below.
  Decide(bridge_.queuedEvents().at(0).get(), PERMISSION_FULL, FW_ACTION_ALLOW);

  std::vector<std::string> events;
  // Keeps only the "Event[" lines, so other OnEvent lines do not count against the single expected
  // element.
  for (const auto& line : log.LinesOf(u"CFireCore::OnEvent"))
    if (line.message.starts_with("Event[")) events.push_back(line.message);
  EXPECT_THAT(events, ElementsAre("Event[FW_LOG_EVENT_TYPE_WARNING]: 10.0.0.2(50000) -> 93.184.216.34(443), TCP, "
                                  "C:\\Program Files\\App\\app.exe(pid:33, md5:ABABABABABABABABABABABABABABABAB), "
                                  "FW_ACTION_ALLOW, reason(s): GUID_FIRECORE_EVENT_PROCESS_CREATED"));
  EXPECT_THAT(log.LinesOf(u"CFireCore::OnEvent"),
              ::testing::Contains(ptxtest::LogLine{
                  3, u"CFireCore::OnEvent",
                  "[FireCore] nActionSq will be set to ALLOW for C:\\Program Files\\App\\app.exe(33) "
                  "10.0.0.2(50000) -> 93.184.216.34(53)"}));
  EXPECT_THAT(log.LinesOf(u"CFireCore::ReplyAppEvent"),
              ::testing::Contains(ptxtest::LogLine{3, u"CFireCore::ReplyAppEvent",
                                                   "[FireCore] FW_ACTION_ALLOW replied for C:\\Program "
                                                   "Files\\App\\app.exe(33) 10.0.0.2(50000) -> 93.184.216.34(53)"}));
}

}  // namespace
}  // namespace firecore_test
