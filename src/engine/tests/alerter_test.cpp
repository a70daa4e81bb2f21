// The "Application Alerter" thread: the order of its queues, the duplicates it drops, one
// prompt per program, the retries and their end, and what reaches the reputation service.
#include "engine/tests/alert_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Both kinds go through the same AddAlert call. An application event whose needAlert is FALSE
// reaches the engine as a report (wantsAnswer false), so Asked shows it with " (report)".
constexpr DWORD kApplication = CPtxApplicationAlerter::kApplicationAlert;
constexpr DWORD kReputation = CPtxApplicationAlerter::kReputationAlert;

// The tests build on AlertCoreTest so that Count can read the engine's log lines, which the retry
// test checks.
class Alerter : public AlertCoreTest {
 protected:
  // A decided program that is only reported.
  static CHvxAppEventPtr Report(const std::u16string& path, BYTE seed, ULONGLONG pid) {
    // Starting from NewEvent keeps the default addresses and the MD5 made from the seed. Only the
    // alert flag and the permission change, so the engine is told of a decision and not asked for
    // one.
    CHvxAppEventPtr appEvent = NewEvent(path, seed, pid);
    appEvent->needAlert = FALSE;
    appEvent->permission = PERMISSION_FULL;
    return appEvent;
  }
  // The alerter is busy with a first alert, held at the gate.
  CHvxAppEventPtr HoldFirstAlert() {
    // The gate is closed before the alert is added so that the alerter thread blocks inside
    // GetApplicationPermission. Waiting for Inside() == 1 makes sure the first alert is taken
    // before the caller queues more; without it the later alerts could race the first one to the
    // thread. StartThreads must already have run.
    engine.alertGate.Close();
    CHvxAppEventPtr first = NewEvent(u"C:\\Apps\\first.exe", 0x10, 1);
    EXPECT_TRUE(engine.Alerter().AddAlert(first.get(), kApplication));
    EXPECT_TRUE(ptxtest::Eventually([&] { return engine.alertGate.Inside() == 1; }));
    return first;
  }
};

// Alerts are added in the order low, reputation, high, but the engine is expected to see them as
// high, then reputation, then low. So the queue order decides, not the order of arrival; the held
// first alert only keeps the thread busy while they queue.
TEST_F(Alerter, TakesHighThenReputationThenLow) {
  StartThreads();
  const CHvxAppEventPtr first = HoldFirstAlert();
  const CHvxAppEventPtr low = Report(u"C:\\Apps\\low.exe", 0x20, 2);
  CHvxAppEventPtr reputation = NewEvent(u"C:\\Apps\\sq.exe", 0x30, 3, false, true);
  reputation->remoteAddress = V4(198, 51, 100, 7);
  const CHvxAppEventPtr high = NewEvent(u"C:\\Apps\\high.exe", 0x40, 4);
  ASSERT_TRUE(engine.Alerter().AddAlert(low.get(), kApplication));
  ASSERT_TRUE(engine.Alerter().AddAlert(reputation.get(), kReputation));
  ASSERT_TRUE(engine.Alerter().AddAlert(high.get(), kApplication));
  engine.alertGate.Open();
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.Asked().size() == 4; }));
  EXPECT_THAT(engine.Asked(), ElementsAre(u"C:\\Apps\\first.exe", u"C:\\Apps\\high.exe", u"sq:198.51.100.7",
                                          u"C:\\Apps\\low.exe (report)"));
}

// A reputation verdict of block-and-reset, with no permission needed, goes through
// CompleteAppEvent. It is expected to produce one reputation question and exactly one IP rule that
// carries sqFlag 1 and the banned level.
TEST_F(Alerter, AnAddressTheReputationCheckBlockedIsBannedAndTheUserAskedAboutIt) {
  engine.alertReputation = true;
  StartThreads();
  CHvxAppEventPtr blocked = NewEvent(u"C:\\Apps\\sq.exe", 0x30, 3, false, true);
  blocked->remoteAddress = V4(198, 51, 100, 9);
  blocked->sqVerdict = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  blocked->needsPermission = FALSE;
  engine.CompleteAppEvent(blocked.get());
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.Asked().size() == 1; }));
  EXPECT_THAT(engine.Asked(), ElementsAre(u"sq:198.51.100.9"));
  CSettingsGuard guard;
  // The settings are read while the guard is alive, and the count is taken from ipRules before the
  // guard goes out of scope.
  const CPTXSettings& settings = *engine.LockSettings(guard, FALSE);
  const auto banned = std::count_if(settings.ipRules.begin(), settings.ipRules.end(), [](const auto& rule) {
    return rule->sqFlag == 1 && rule->accessLevel == NETWORK_TYPE_BANNED;
  });
  EXPECT_EQ(banned, 1);
}

// A report matching the program on screen (same path and MD5, other pid) is refused, and so is a
// second report of a queued program. A second reputation alert is refused too, because NewEvent
// gives every event the same remote address. A question that needs an answer is queued even for
// the program being shown.
TEST_F(Alerter, DropsReportsAndReputationAlertsAlreadyQueuedOrShown) {
  StartThreads();
  const CHvxAppEventPtr first = HoldFirstAlert();
  // Reports of the program being shown, or of one already queued.
  EXPECT_FALSE(engine.Alerter().AddAlert(Report(u"C:\\Apps\\first.exe", 0x10, 5).get(), kApplication));
  EXPECT_TRUE(engine.Alerter().AddAlert(Report(u"C:\\Apps\\other.exe", 0x50, 6).get(), kApplication));
  EXPECT_FALSE(engine.Alerter().AddAlert(Report(u"C:\\Apps\\other.exe", 0x50, 7).get(), kApplication));
  // A second reputation alert about a queued address, from another program.
  const CHvxAppEventPtr sq1 = NewEvent(u"C:\\Apps\\one.exe", 0x60, 8, false, true);
  const CHvxAppEventPtr sq2 = NewEvent(u"C:\\Apps\\two.exe", 0x70, 9, false, true);
  EXPECT_TRUE(engine.Alerter().AddAlert(sq1.get(), kReputation));
  EXPECT_FALSE(engine.Alerter().AddAlert(sq2.get(), kReputation));
  // The user's questions are never dropped.
  const CHvxAppEventPtr again = NewEvent(u"C:\\Apps\\first.exe", 0x10, 10);
  EXPECT_TRUE(engine.Alerter().AddAlert(again.get(), kApplication));
  // The three entries are the other.exe report, sq1 and the second first.exe question. The refused
  // ones never entered the queue.
  EXPECT_EQ(engine.Alerter().QueuedAlerts(), 3u);
  engine.alertGate.Open();
  // Asked ends with only three entries, so the queued first.exe question was settled by the answer
  // to the first alert and never reached the engine.
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.Alerter().QueuedAlerts() == 0 && engine.Asked().size() >= 3; }));
  EXPECT_THAT(engine.Asked(), ElementsAre(u"C:\\Apps\\first.exe", u"sq:93.184.216.34", u"C:\\Apps\\other.exe (report)"))
      << "the second process of the program shown took its answer";
}

// Each case sets the user's permission and the action expected for the outbound first process and
// for the inbound sibling.
struct SiblingCase {
  const char* name;
  DWORD answer;
  DWORD firstAction;    // outbound
  DWORD siblingAction;  // inbound
};

// The sibling has the same path and MD5 but another pid and the inbound direction. It is queued
// while the first process's prompt is held, so only one question reaches the engine and the
// sibling takes the same permission. With outbound-only, that permission blocks the sibling's
// inbound connection.
TEST_F(Alerter, TwoProcessesOfOneProgramGetOnePromptAndTheSameAnswer) {
  StartThreads();
  const SiblingCase cases[] = {
      {"full", PERMISSION_FULL, FW_ACTION_ALLOW, FW_ACTION_ALLOW},
      {"outbound only", PERMISSION_OUTBOUND_ONLY, FW_ACTION_ALLOW, FW_ACTION_BLOCK_AND_RESET_CONNECTION},
      {"block", PERMISSION_BLOCK_OR_ASK, FW_ACTION_BLOCK_AND_RESET_CONNECTION, FW_ACTION_BLOCK_AND_RESET_CONNECTION},
  };
  // The seed moves by 0x10 each round (0x80, 0x90, 0xA0), so each round's program has an MD5 that
  // no earlier round used.
  BYTE seed = 0x80;
  for (const SiblingCase& c : cases) {
    const std::size_t askedBefore = engine.Asked().size();
    engine.SetAnswerer([&](const CPtxAlertRequest&) { return AlertingEngine::Answer{S_OK, c.answer}; });
    engine.alertGate.Close();
    const CHvxAppEventPtr first = NewEvent(u"C:\\Apps\\twice.exe", seed, 21);
    const CHvxAppEventPtr sibling = NewEvent(u"C:\\Apps\\twice.exe", seed, 22, true);
    seed = static_cast<BYTE>(seed + 0x10);
    ASSERT_TRUE(engine.Alerter().AddAlert(first.get(), kApplication));
    ASSERT_TRUE(ptxtest::Eventually([&] { return engine.alertGate.Inside() == 1; }));
    ASSERT_TRUE(engine.Alerter().AddAlert(sibling.get(), kApplication));
    engine.alertGate.Open();
    // The sibling is settled after the first process's answer, so a nonzero action on it means
    // both have been decided.
    ASSERT_TRUE(ptxtest::Eventually([&] { return sibling->action != 0; })) << c.name;
    EXPECT_EQ(engine.Asked().size() - askedBefore, 1u) << c.name;
    EXPECT_EQ(first->action, c.firstAction) << c.name;
    EXPECT_EQ(sibling->action, c.siblingAction) << c.name;
    EXPECT_EQ(sibling->permission, c.answer) << c.name;
    EXPECT_EQ(sibling->mayAskAgain, 0u) << c.name;
  }
}

// Every answer fails. The fixture's comment says a retry waits for the 10-second time-out, and the
// expectations show the asks stop at 21, after which the event is allowed once and leaves the
// queue. The log shows retry count 21 once and never 22.
TEST_F(Alerter, AnAlertFailing21TimesIsAllowedOnceAndLeaves) {
  StartThreads();
  engine.SetAnswerer([](const CPtxAlertRequest&) { return AlertingEngine::Answer{E_FAIL, 0}; });
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\Apps\\fails.exe", 0x11, 31);
  ASSERT_TRUE(engine.Alerter().AddAlert(appEvent.get(), kApplication));
  // Each retry waits for the 10-second time-out.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    // The fake clock moves 10 seconds on each poll, so each pending retry falls due without the
    // test sleeping.
    clock().Advance(10s);
    return appEvent->action != 0;
  }));
  EXPECT_EQ(engine.Asked().size(), 21u);
  EXPECT_EQ(appEvent->permission, PERMISSION_ALLOW_ONCE);
  EXPECT_EQ(appEvent->action, FW_ACTION_ALLOW);
  EXPECT_EQ(appEvent->mayAskAgain, 0u);
  EXPECT_EQ(engine.Alerter().QueuedAlerts(), 0u);
  EXPECT_EQ(Count(u"[ALERTER] High priority alert added: C:\\Apps\\fails.exe (31), alert retries:21"), 1);
  EXPECT_EQ(Count(u"[ALERTER] High priority alert added: C:\\Apps\\fails.exe (31), alert retries:22"), 0);
}

// StartThreads is not called, so AddAlert refuses both events. The question is settled at once as
// allow-once and allowed. The report keeps its own permission and gets no action.
TEST_F(Alerter, AStoppedAlerterAllowsOnceWhatNeedsTheUser) {
  const CHvxAppEventPtr ask = NewEvent(u"C:\\Apps\\ask.exe", 0x12, 41);
  EXPECT_FALSE(engine.Alerter().AddAlert(ask.get(), kApplication));
  EXPECT_EQ(ask->permission, PERMISSION_ALLOW_ONCE);
  EXPECT_EQ(ask->action, FW_ACTION_ALLOW);
  const CHvxAppEventPtr report = Report(u"C:\\Apps\\report.exe", 0x13, 42);
  EXPECT_FALSE(engine.Alerter().AddAlert(report.get(), kApplication));
  EXPECT_EQ(report->permission, PERMISSION_FULL);
  EXPECT_EQ(report->action, 0u);
}

// The fields give the answer, whether the remote address is IPv6, whether the alert wants an
// answer, and whether a submission to the reputation service is expected.
struct SubmitCase {
  const char* name;
  DWORD answer;
  bool ipv6;
  bool wantsAnswer;
  bool submitted;
};

TEST_F(Alerter, SubmitsTheUsersDecisionsAboutIpv4ConnectionsOnly) {
  StartThreads();
  const SubmitCase cases[] = {
      {"full", PERMISSION_FULL, false, true, true},
      {"block", PERMISSION_BLOCK_OR_ASK, false, true, true},
      {"outbound only", PERMISSION_OUTBOUND_ONLY, false, true, true},
      {"allow once", PERMISSION_ALLOW_ONCE, false, true, false},
      {"deny once", PERMISSION_DENY_ONCE, false, true, false},
      {"IPv6", PERMISSION_FULL, true, true, false},
      {"only reported", PERMISSION_FULL, false, false, false},
  };
  BYTE seed = 0;
  for (const SubmitCase& c : cases) {
    // The path comes from the case name, for example "full" gives C:\Apps\full.exe. This keeps
    // each case's reputation-service calls apart when they are filtered by path.
    const std::u16string path = u"C:\\Apps\\" + plat::Utf8ToUtf16(c.name) + u".exe";
    engine.SetAnswerer([&](const CPtxAlertRequest&) { return AlertingEngine::Answer{S_OK, c.answer}; });
    // The pid follows the seed: seed 0 gives pid 50, and seed 0x10 gives pid 66.
    CHvxAppEventPtr appEvent = NewEvent(path, seed, 50 + seed);
    seed = static_cast<BYTE>(seed + 0x10);
    if (c.ipv6) appEvent->remoteAddress = MakeFireAddress(6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    if (!c.wantsAnswer) appEvent->needAlert = FALSE;
    // A report queued behind it is taken once the alert is done with.
    const std::u16string sentinel = u"C:\\Apps\\after " + plat::Utf8ToUtf16(c.name) + u".exe";
    ASSERT_TRUE(engine.Alerter().AddAlert(appEvent.get(), kApplication));
    // The seed has already moved on, so seed + 1 (0x11, 0x21 and so on) differs from every case's
    // seed, and the sentinel never shares an MD5 with a case's program.
    ASSERT_TRUE(engine.Alerter().AddAlert(Report(sentinel, static_cast<BYTE>(seed + 1), 99).get(), kApplication));
    ASSERT_TRUE(ptxtest::Eventually([&] {
      const auto asked = engine.Asked();
      return !asked.empty() && asked.back() == sentinel + u" (report)";
    })) << c.name;
    bool submitted = false;
    for (const auto& call : qx.Calls()) {
      if (call.name != "SetPermissionForAddress" || call.path != path) continue;
      submitted = true;
      // 93 = 0x5D, 184 = 0xB8, 216 = 0xD8, 34 = 0x22, read with the first octet as the high byte.
      EXPECT_EQ(call.address, 0x5DB8D822u) << c.name << ": 93.184.216.34 in host order";
      EXPECT_EQ(call.port, 443) << c.name;
    }
    EXPECT_EQ(submitted, c.submitted) << c.name;
    // The log line must appear exactly when the service call was made, once per submitted case.
    EXPECT_EQ(Count(u"Successfully submitted QX permission for " + path), c.submitted ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace engine_test
