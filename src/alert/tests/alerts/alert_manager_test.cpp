// The alert manager: its queues and presenter, block-mode alerts, and the answers, with
// the alert manager stand-in on the fake clock.
#include "alert/tests/alerts/platform_alert_library_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>

#include <string>
#include <vector>

namespace {

using alertprogram::CountedAction;

// These tests read and set CAlertManager's queues, session flag and current and blocking pointers
// directly, so they follow its member layout.
class AlertQueue : public alertprogram::PlatformAlertLibraryTest {
 protected:
  // The keys of a list, in order.
  static std::vector<std::u16string> Keys(const std::list<std::shared_ptr<CAlert>>& list) {
    std::vector<std::u16string> keys;
    for (const auto& alert : list) keys.push_back(alert->key);
    return keys;
  }
  // The session inactive: a presenter started ends at once and the queues stay.
  void Inactive() { manager_->m_wtsMonitor.m_sessionActive = 0; }
  bool PresenterEnds() {
    // Returns false if a presenter is still running when the test's patience runs out.
    return ptxtest::Eventually([&] { return !manager_->IsPresenting(); });
  }
};

TEST_F(AlertQueue, StatusOneIsLastInFirstOutAndStatusTwoIsServedFirstInArrivalOrder) {
  Inactive();
  manager_->AddAlert(AppAlert(u"a", 1));
  manager_->AddAlert(AppAlert(u"b", 3));
  manager_->AddAlert(AppAlert(u"c", 1));
  manager_->AddAlert(AppAlert(u"p", 2));
  manager_->AddAlert(AppAlert(u"q", 2));
  ASSERT_TRUE(PresenterEnds());
  // Status-1 alerts a and c go to the front, so c comes before a. Status-3 b goes to the back.
  // Status-2 alerts p and q go to the preferred list in arrival order.
  EXPECT_EQ(Keys(manager_->m_lstAlerts), (std::vector<std::u16string>{u"c", u"a", u"b"}));
  EXPECT_EQ(Keys(manager_->m_lstPreferred), (std::vector<std::u16string>{u"p", u"q"}));
  std::vector<std::u16string> picked;
  while (manager_->PickNextAlert()) picked.push_back(manager_->m_pcurrent->key);
  EXPECT_EQ(picked, (std::vector<std::u16string>{u"p", u"q", u"c", u"a", u"b"}));
}

TEST_F(AlertQueue, AnAlertWithTheKeyOfAQueuedCurrentOrBlockingAlertIsDropped) {
  Inactive();
  // Keys compare without case, so the second alert with the same key is dropped and one stays
  // queued.
  manager_->AddAlert(AppAlert(u"app:C:\\A.exe"));
  manager_->AddAlert(AppAlert(u"APP:c:\\a.EXE"));
  ASSERT_TRUE(PresenterEnds());
  EXPECT_EQ(manager_->m_lstAlerts.size(), 1u);
  manager_->m_pcurrent = AppAlert(u"current");
  manager_->m_pblocking = AppAlert(u"blocking");
  // A key matching the current or the blocking alert is dropped too, whatever its status.
  manager_->AddAlert(AppAlert(u"CURRENT", 2));
  manager_->AddAlert(AppAlert(u"Blocking", 2));
  EXPECT_TRUE(manager_->m_lstPreferred.empty());
  // Both pointers are cleared before the test ends, so the manager is left with no current or
  // blocking alert.
  manager_->m_pcurrent.reset();
  manager_->m_pblocking.reset();
}

TEST_F(AlertQueue, QueuedAlertsAreShownAndTheirActionsRunWithTheAnswer) {
  // Under this scripted answer, each alert's action runs with PTXP_ACTION_APP_BLOCK, as checked
  // below.
  User("button 4 0");
  std::atomic<int> runs{0};
  std::atomic<LONG> last{0};
  for (const char16_t* key : {u"a", u"b"}) {
    auto alert = AppAlert(key);
    alert->SetAction(std::make_unique<CountedAction>(runs, last));
    manager_->AddAlert(alert);
  }
  ASSERT_TRUE(ptxtest::Eventually([&] { return runs == 2; }));
  EXPECT_EQ(last, PTXP_ACTION_APP_BLOCK);
  ASSERT_TRUE(PresenterEnds());
  EXPECT_TRUE(ptxtest::Eventually([] { return alertprogram::gServerReferences == 0; }))
      << "the presenter gives its server reference back";
}

TEST_F(AlertQueue, APreferredAlertWaitsWhileAFullScreenProgramIsInFront) {
  User("button 1 0");
  FullScreenInFront(true);
  auto alert = AppAlert(u"p", 2);
  manager_->AddAlert(alert);
  // Five one-second steps pass on the fake clock with the program in front; the presenter stays
  // alive, but the alert is never queued for display.
  for (int second = 0; second < 5; ++second) clock().Advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(manager_->IsPresenting()) << "the presenter keeps looking";
  EXPECT_FALSE(Recorded(*alert, "Queued")) << "nothing shown while the program is in front";
  FullScreenInFront(false);
  // ClockUntil advances the fake clock until the condition holds and gives the time that passed,
  // or nothing.
  ASSERT_TRUE(ClockUntil([&] { return Recorded(*alert, "Shown"); }).has_value());
  EXPECT_TRUE(PresenterEnds());
}

TEST_F(AlertQueue, TheAnswerWordsGiveTheirActionIds) {
  auto alert = AppAlert(u"a");
  const std::u16string payload = u"{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Tool.exe\"}";
  // Answer words map to ids: allowed access 1, outbound only 2, allow once 3, block and trojan
  // blocked 4, and no action 0xFFFFFFFF. An unknown word, a name without dots, a payload without
  // Path, or text that is not JSON gives 0x80000002, keeps id 99 and signals nothing.
  const struct {
    const char16_t* name;
    const char16_t* payload;
    DWORD result;
    DWORD actionId;
    bool signalled;
  } cases[] = {
      {u"Core.Firewall.PROGRAM_ALLOWED_ACCESS.7", payload.c_str(), 0, 1, true},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ONCE.7", payload.c_str(), 0, 3, true},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_OUTBOUND_ONLY.7", payload.c_str(), 0, 2, true},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCK.7", payload.c_str(), 0, 4, true},
      {u"Core.Firewall.TROJAN_BLOCKED.7", payload.c_str(), 0, 4, true},
      {u"Core.Firewall.BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION.7", payload.c_str(), 0, 0xFFFFFFFF, true},
      // Refused: the result stays as it was.
      {u"Core.Firewall.SOMETHING_ELSE.7", payload.c_str(), 0x80000002, 99, false},
      {u"NoDotAtAll", payload.c_str(), 0x80000002, 99, false},
      {u"Core.Firewall.PROGRAM_ALLOWED_ACCESS.7", u"{\"App_name\":\"Tool\"}", 0x80000002, 99, false},
      {u"Core.Firewall.PROGRAM_ALLOWED_ACCESS.7", u"not json", 0x80000002, 99, false},
  };
  for (const auto& c : cases) {
    // Each as the answer to a display of its own.
    ResetEvent(alert->m_hAnswerEvent);
    // Clearing the answered flag lets each case count as a first answer; otherwise only the first
    // case would be taken.
    alert->m_answered = false;
    alert->dwSelectedActionID = 99;
    const DWORD result =
        manager_->HandleAlertForApplicationEvent(alert, Tavin::createMessage(c.name, u"Peer", c.payload));
    // The name is narrowed to char for the failure messages, which is enough because every name
    // here is ASCII.
    const std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(result, c.result) << name;
    EXPECT_EQ(alert->dwSelectedActionID, c.actionId) << name;
    EXPECT_EQ(WaitForSingleObject(alert->m_hAnswerEvent, 0) == WAIT_OBJECT_0, c.signalled) << name;
  }
}

// The user's answer, taken, stands until its waiter reads it: answers that come after it
// from other processes on the bus, refused or not, change nothing.
TEST_F(AlertQueue, TheFirstAnswerTakenStandsAgainstLaterOnes) {
  auto alert = AppAlert(u"a");
  const std::u16string payload = u"{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Tool.exe\"}";
  // The user's block is taken first and returns 0.
  ASSERT_EQ(manager_->HandleAlertForApplicationEvent(
                alert, Tavin::createMessage(u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCK.7", u"User", payload)),
            0u);
  std::vector<std::u16string> later{payload, u"not json"};
  // Each hostile JSON text follows the taken answer, as do a valid payload and text that is not
  // JSON.
  for (const auto& hostile : ptxtest::HostileJsonTexts()) later.push_back(hostile.text);
  for (const auto& text : later)
    manager_->HandleAlertForApplicationEvent(
        alert, Tavin::createMessage(u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.7", u"Peer", text));
  manager_->HandleAlertForApplicationEvent(alert, Tavin::createMessage(u"Core.Firewall.UNKNOWN.7", u"Peer", payload));
  // The reason and id set by the first answer remain after all the later messages.
  EXPECT_EQ(alert->dwReason, static_cast<DWORD>(QARN_ALERT_USER_CLOSED));
  EXPECT_EQ(alert->dwSelectedActionID, 4u) << "the user's block";
}

TEST_F(AlertQueue, AHostileAnswerPayloadIsRefusedAndAnswersNothing) {
  auto alert = AppAlert(u"a");
  for (const auto& hostile : ptxtest::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    ResetEvent(alert->m_hAnswerEvent);
    EXPECT_EQ(manager_->HandleAlertForApplicationEvent(
                  alert, Tavin::createMessage(u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.7", u"Peer", hostile.text)),
              0x80000002u);
    // No hostile payload signals the answer event.
    EXPECT_EQ(WaitForSingleObject(alert->m_hAnswerEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST_F(AlertQueue, ABlockModeAlertWithTheCurrentKeyRemovesOnlyTheQueuedCopies) {
  User("suppress");
  // With the session off, "same" is current and "other" waits as preferred. A status-1 "SAME" is
  // then put straight on the main list, and the session is turned back on before the block-mode
  // call.
  Inactive();
  auto current = AppAlert(u"same", 2);
  manager_->m_pcurrent = current;
  manager_->AddAlert(AppAlert(u"other", 2));
  ASSERT_TRUE(PresenterEnds());
  manager_->m_lstAlerts.push_back(AppAlert(u"SAME", 1));
  manager_->m_wtsMonitor.m_sessionActive = 1;
  // The block-mode alert for "same" removes the queued "SAME" and clears current without putting
  // it back, while "other" stays.
  EXPECT_EQ(manager_->ShowBlockModeAlert(AppAlert(u"same")), 0u);
  EXPECT_EQ(Keys(manager_->m_lstPreferred), std::vector<std::u16string>{u"other"}) << "current not put back";
  EXPECT_TRUE(manager_->m_lstAlerts.empty());
  EXPECT_EQ(manager_->m_pcurrent, nullptr);
}

TEST_F(AlertQueue, WhenTheSessionBecomesInactiveThePresenterEndsAndAlertsStayQueued) {
  User("none");
  auto first = AppAlert(u"first");
  manager_->AddAlert(first);
  // Shown before the second comes: of two queued together the later is shown first.
  ASSERT_TRUE(ptxtest::Eventually([&] { return Recorded(*first, "Shown"); }));
  manager_->AddAlert(AppAlert(u"second"));
  // Disconnecting the console stops the presenter: the shown alert is closed with no answer, and
  // the alert not yet shown stays queued.
  manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);
  ASSERT_TRUE(ClockUntil([&] { return !manager_->IsPresenting(); }).has_value());
  EXPECT_EQ(Keys(manager_->m_lstAlerts), std::vector<std::u16string>{u"second"});
  EXPECT_EQ(first->dwReason, QARN_ALERT_CLOSED_NO_ANSWER) << "the shown one was withdrawn";
}

TEST_F(AlertQueue, ABlockModeAlertArrivingOverAPromptWithoutTimeOutShowsWithinTwoSeconds) {
  InstallPlatformAlertLibrary();
  // Only the block-mode kind gets a button answer; every other kind gets none, so the queued
  // prompt stays open until it is pushed aside.
  ptxtest::ScriptAlertUser(std::string("DE42A025-970B-45d7-A04B-180DCB4D3908 button 1 0\n* none\n"));
  auto queued = AppAlert(u"queued", 2);
  manager_->AddAlert(queued);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Recorded(*queued, "Shown"); }));
  auto blocking = AppAlert(u"blocking");
  blocking->SetAlertKind(u"DE42A025-970B-45d7-A04B-180DCB4D3908", u"Blocked program");
  std::atomic<bool> shown{false};
  std::atomic<DWORD> result{99};
  std::thread caller([&] {
    result = manager_->ShowBlockModeAlert(blocking);
    shown = true;
  });
  // The time from the block-mode call until its alert is shown is measured on the fake clock and
  // must be at most 2000 ms.
  const auto passed = ClockUntil([&] { return Recorded(*blocking, "Shown"); });
  ASSERT_TRUE(ClockUntil([&] { return shown.load(); }).has_value());
  caller.join();
  ASSERT_TRUE(passed.has_value());
  EXPECT_LE(passed->count(), 2000);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(blocking->dwSelectedActionID, 1u);
  EXPECT_TRUE(Recorded(*queued, "Deleted")) << "the prompt pushed aside was withdrawn";
  EXPECT_TRUE(ClosedByThePlatform(*queued)) << "and closed where the platform's library shows it";
  EXPECT_FALSE(ClosedByThePlatform(*blocking)) << "answered, not closed";
  // The preferred prompt comes back and is shown again.
  EXPECT_TRUE(ClockUntil([&] {
                // Two context records for the queued instance show that it was shown again after
                // being pushed aside.
                std::size_t shows = 0;
                const std::string instance(queued->m_instanceID.begin(), queued->m_instanceID.end());
                for (const auto& line : ptxtest::AlertRecords())
                  shows += line.what == "context" && line.instance == instance;
                return shows == 2;
              }).has_value());
  // Disconnecting ends the presenter, so the prompt shown again does not outlive the test.
  manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);
  EXPECT_TRUE(ClockUntil([&] { return !manager_->IsPresenting(); }).has_value());
}

TEST_F(AlertQueue, AnAnswerRacingAPushAsideRunsItsActionOnce) {
  ptxtest::ScriptAlertUser(std::string("DE42A025-970B-45d7-A04B-180DCB4D3908 button 1 0\n* none\n"));
  std::atomic<int> runs{0};
  std::atomic<LONG> last{0};
  auto queued = AppAlert(u"queued", 2);
  queued->SetAction(std::make_unique<CountedAction>(runs, last));
  manager_->AddAlert(queued);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Recorded(*queued, "Shown"); }));
  // The user answers the prompt just as the block-mode alert arrives.
  peer_->publish(Tavin::createMessage(queued->m_action_message_names[0], u"Peer", queued->m_action_payloads[0]));
  // The block-mode alert follows the published answer at once, so the answer and the push-aside
  // race; the action must still run exactly once, with the answer given.
  auto blocking = AppAlert(u"blocking");
  blocking->SetAlertKind(u"DE42A025-970B-45d7-A04B-180DCB4D3908", u"Blocked program");
  std::atomic<bool> done{false};
  std::thread caller([&] {
    manager_->ShowBlockModeAlert(blocking);
    done = true;
  });
  ASSERT_TRUE(ClockUntil([&] { return done.load() && !manager_->IsPresenting(); }).has_value());
  caller.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(last, PTXP_ACTION_APP_GRANTFULLACCESS);
  EXPECT_TRUE(manager_->m_lstPreferred.empty()) << "an answered prompt is not shown again";
}

TEST_F(AlertQueue, AfterAHundredAnsweredAlertsNoAnswerSubscriptionIsLeft) {
  User("button 1 0");
  std::atomic<int> runs{0};
  std::atomic<LONG> last{0};
  std::vector<std::weak_ptr<CAlert>> shown;
  for (int i = 0; i < 100; ++i) {
    // Two letters taken from i give 100 distinct keys, from "aa" to "vd", so none is dropped as a
    // duplicate.
    auto alert = AppAlert(u"alert " + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26));
    alert->SetAction(std::make_unique<CountedAction>(runs, last));
    shown.push_back(alert);
    manager_->AddAlert(alert);
  }
  ASSERT_TRUE(ptxtest::Eventually([&] { return runs == 100; }));
  ASSERT_TRUE(PresenterEnds());
  EXPECT_EQ(manager_->AnswerSubscriptionCount(), 0u);
  // An expired weak pointer shows the manager keeps no reference once the test's own copy is gone.
  for (const auto& alert : shown) EXPECT_TRUE(alert.expired()) << "no subscription holds an alert";
}

TEST_F(AlertQueue, WithoutABusClientAnAlertIsRefusedAtOnce) {
  CAlertManager busless(nullptr);
  // The bus pointer is reset after construction, so ShowBlockModeAlert meets no bus client and
  // returns E_FAIL without queueing the alert.
  busless.m_bus.reset();
  auto alert = AppAlert(u"a");
  EXPECT_EQ(busless.ShowBlockModeAlert(alert), static_cast<DWORD>(E_FAIL));
  EXPECT_FALSE(Recorded(*alert, "Queued"));
}

}  // namespace
