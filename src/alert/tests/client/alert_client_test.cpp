/*
 * Exercises JOV::Alert and JOV::AlertManagerClient over the in-process bus of InProcessAlertTest,
 * whose peer_ side plays the alert manager through Answer and Tell. An Alert follows the state
 * messages for its instance id, and its state only ever moves forward. The client turns the names
 * of reply messages into states, instance ids, a queue status and delete answers. Timed waits run
 * on the test's fake clock, so a ClockPump or explicit Advance calls are what let a timeout pass.
 * A client given no bus answers false and hands back alerts that have already failed.
 */
#include "alert/client/alert.h"
#include "alert/client/alert_manager_client.h"
#include "alert/tests/alert_test_support.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/fake_clock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using alerttest::Becomes;
using alerttest::InProcessAlertTest;
using alerttest::kKind;
using alerttest::StateMessage;
using JOV::Alert;
using JOV::AlertManagerClient;

class AlertStates : public InProcessAlertTest {
 protected:
  // Each alert made here listens for instance "9" unless told otherwise, with the context of the
  // two-button definition.
  std::shared_ptr<Alert> NewAlert(const std::u16string& instance = u"9") {
    return std::make_shared<Alert>(bus_, instance, alerttest::MessageContextFor(alerttest::TwoButtonDefinition()));
  }
};

TEST_F(AlertStates, StatesOnlyGrowAndNothingLeavesAFinalOne) {
  // Each case applies its steps in order and expects the last accepted state. {1, 2, 4, 2} ends at
  // 4 because nothing leaves 4. {6, 7} ends at 7 because a higher step is taken. {2, 1} stays at 2
  // because a lower step is dropped.
  const struct {
    std::vector<LONG> steps;
    LONG end;
  } cases[] = {
      {{1, 2, 4}, 4}, {{1, 2, 4, 2}, 4}, {{3, 2}, 3}, {{2, 1}, 2}, {{5, 4}, 5},
      {{6, 7}, 7},    {{4, 6}, 4},       {{0}, 0},    {{2, 2}, 2},
  };
  for (const auto& c : cases) {
    auto alert = NewAlert();
    for (const LONG step : c.steps) alert->setState(step);
    EXPECT_EQ(alert->state(), c.end) << ::testing::PrintToString(c.steps);
  }
}

TEST_F(AlertStates, StateMessagesMoveTheAlertAndALateOneIsLoggedAsIgnored) {
  ptxtest::LogCapture log;
  auto alert = NewAlert(u"5");
  for (const char16_t* state : {u"Queued", u"Shown", u"Dismissed"}) {
    Tell(StateMessage(state, u"5"));
    // Maps the message names to the states the test expects: Queued 1, Shown 2, Dismissed 4. Each
    // step is awaited before the next message is told.
    ASSERT_TRUE(Becomes(*alert, std::u16string(state) == u"Queued" ? 1 : std::u16string(state) == u"Shown" ? 2 : 4));
  }
  // Shown after Dismissed must be refused and logged. The Failed message is for instance 6, so it
  // never reaches this alert.
  Tell(StateMessage(u"Shown", u"5"));
  Tell(StateMessage(u"Failed", u"6"));  // another instance
  // Delivery is asynchronous, so the log is polled until setState's level-2 warning appears.
  EXPECT_TRUE(ptxtest::Eventually([&] {
    for (const auto& line : log.LinesOf(u"JOV::Alert::setState"))
      if (line.level == 2 && line.message == "Attempt to make invalid state transition was ignored.") return true;
    return false;
  }));
  EXPECT_EQ(alert->state(), JOV::kAlertDismissed);
}

TEST_F(AlertStates, WaitingEndsAtAFinalStateOrAfterItsTimeOnThePlatformClock) {
  auto alert = NewAlert();
  alert->setState(JOV::kAlertShown);
  // A zero or negative timeout returns the current state at once, without waiting.
  EXPECT_EQ(alert->waitForState(0), JOV::kAlertShown);
  EXPECT_EQ(alert->waitForState(-5), JOV::kAlertShown);
  {
    // The pump moves the fake clock in 50 ms steps so the 5000 ms wait can run out. Shown is not
    // final, so the wait returns it when time is up.
    ptxtest::ClockPump pump(clock(), 50ms);
    EXPECT_EQ(alert->waitForState(5000), JOV::kAlertShown);
  }
  std::thread ender([&] { alert->setState(JOV::kAlertDismissed); });
  // An effectively unbounded wait still returns as soon as the other thread sets the final
  // Dismissed state.
  EXPECT_EQ(alert->waitForState(std::numeric_limits<std::int64_t>::max() / 2), JOV::kAlertDismissed);
  ender.join();
}

TEST_F(AlertStates, TheSubscriptionsDoNotKeepTheAlertAlive) {
  std::weak_ptr<Alert> watched;
  {
    auto alert = NewAlert(u"3");
    watched = alert;
  }
  // The alert's subscriptions hold no strong reference to it. It dies with its last shared_ptr,
  // and the later message finds no alert.
  EXPECT_TRUE(watched.expired());
  Tell(StateMessage(u"Shown", u"3"));  // reaches no alert
}

TEST_F(AlertStates, AReconnectedBusFailsTheAlertsThatHaveNotEnded) {
  auto open = NewAlert(u"1");
  auto ended = NewAlert(u"2");
  open->setState(JOV::kAlertShown);
  ended->setState(JOV::kAlertDismissed);
  // The reconnect notice fails only the alert that has not reached a final state; the dismissed
  // one keeps its state.
  Tell(JOV::kBusReconnectedMessage);
  EXPECT_TRUE(Becomes(*open, JOV::kAlertFailed));
  EXPECT_EQ(ended->state(), JOV::kAlertDismissed);
}

class AlertManagerClientTest : public InProcessAlertTest {
 protected:
  // Makes the peer answer the show request for instance 7 with a reply named `name` and an empty
  // payload.
  void ShowReply(const std::u16string& name) {
    Answer(u"AlertManager.Alert.Show." + std::u16string(kKind) + u".7",
           [name](Tavin::Message&) { return std::pair<std::u16string, std::u16string>(name, u""); });
  }
  std::shared_ptr<Alert> Show(DWORD timeout = 30000) {
    std::shared_ptr<Alert> alert;
    client_.showAlert(alert, u"7", info_, timeout);
    return alert;
  }

  AlertManagerClient client_{bus_};
  JOV::AlertInfo info_ = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
};

TEST_F(AlertManagerClientTest, TheShowReplyNameGivesTheState) {
  // Only a reply of this kind, with Queued or Suppressed and nothing after the last dot, gives
  // that state. Text after the state, as in ".Queued.7", or another kind fails the alert.
  const std::u16string prefix = u"AlertManager.Alert." + std::u16string(kKind);
  const struct {
    std::u16string reply;
    LONG state;
  } cases[] = {
      {prefix + u".Queued.", JOV::kAlertQueued},
      {prefix + u".Suppressed.", JOV::kAlertSuppressed},
      {prefix + u".Queued.7", JOV::kAlertFailed},
      {u"AlertManager.Alert.Other.Queued.", JOV::kAlertFailed},
  };
  for (const auto& c : cases) {
    // The previous round's answerer is removed first, so each show gets only this round's reply.
    peer_->unsubscribe(u"AlertManager.Alert.Show." + std::u16string(kKind) + u".7");
    ShowReply(c.reply);
    auto alert = Show();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->state(), c.state) << std::string(c.reply.begin(), c.reply.end());
  }
}

TEST_F(AlertManagerClientTest, ASuppressedAlertIgnoresALaterShownMessage) {
  ShowReply(u"AlertManager.Alert." + std::u16string(kKind) + u".Suppressed.");
  auto alert = Show();
  // A second alert of the instance, on the same handle, has seen the messages once it moved.
  auto witness = std::make_shared<Alert>(bus_, u"7", info_);
  Tell(StateMessage(u"Shown", u"7"));
  // Once the witness has moved to Shown, the message has been delivered to every alert of the
  // instance. The first alert staying Suppressed therefore shows that it ignored the message.
  ASSERT_TRUE(Becomes(*witness, JOV::kAlertShown));
  EXPECT_EQ(alert->state(), JOV::kAlertSuppressed);
}

TEST_F(AlertManagerClientTest, AShowNobodyTakesFailsAtOnce) {
  // With no subscriber to the show request, the client fails the alert without waiting out its
  // 30000 ms timeout.
  auto alert = Show();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->state(), JOV::kAlertFailed);
}

TEST_F(AlertManagerClientTest, AShowWithoutReplyWaitsItsTimeOutForAStateThenFails) {
  const std::u16string name = u"AlertManager.Alert.Show." + std::u16string(kKind) + u".7";
  // This subscriber takes the request and never replies. The show waits its full 2000 ms, which
  // the pump advances in 100 ms steps, and then fails.
  ASSERT_EQ(peer_->subscribeSimple(name, [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; }), 0u);
  {
    ptxtest::ClockPump pump(clock(), 100ms);
    EXPECT_EQ(Show(2000)->state(), JOV::kAlertFailed);
  }

  // A state that came meanwhile is kept: the peer publishes Queued instead of replying,
  // and time moves only once a second alert of the instance has seen it.
  peer_->unsubscribe(name);
  Tavin::MessageBus* peer = peer_.get();
  ASSERT_EQ(peer->subscribeSimple(name,
                                  [peer](std::shared_ptr<Tavin::Message>) {
                                    return peer->publish(Tavin::createMessage(StateMessage(u"Queued", u"7"), u"", u""));
                                  }),
            0u);
  auto witness = std::make_shared<Alert>(bus_, u"7", info_);
  std::atomic<LONG> shownState{-1};
  // Show blocks, so it runs on its own thread while this thread waits for the witness to see
  // Queued before moving the clock.
  std::thread shower([&] { shownState = Show(2000)->state(); });
  const bool seen = Becomes(*witness, JOV::kAlertQueued);
  // Each poll advances 250 ms until the show's 2000 ms run out. The state it returns is the Queued
  // that arrived in the meantime.
  ptxtest::Eventually([&] {
    clock().Advance(250ms);
    return shownState.load() != -1;
  });
  shower.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(shownState.load(), JOV::kAlertQueued);
}

TEST_F(AlertManagerClientTest, AnInstanceIdIsAskedForAndPutIntoTheContext) {
  Answer(u"AlertManager.Alert.GetId",
         [](Tavin::Message&) { return std::pair<std::u16string, std::u16string>(u"AlertManager.Alert.Id", u"7"); });
  std::u16string shownContext;
  Answer(u"AlertManager.Alert.Show." + std::u16string(kKind) + u".7", [&](Tavin::Message& request) {
    shownContext = request.payload();
    return std::pair<std::u16string, std::u16string>(u"AlertManager.Alert." + std::u16string(kKind) + u".Queued.",
                                                     u"");
  });
  std::shared_ptr<Alert> alert;
  // Without an instance id, showAlert first asks GetId. It stores the answer in info_.instanceId
  // and sends it inside the context payload of the show request.
  client_.showAlert(alert, info_, 30000);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->state(), JOV::kAlertQueued);
  EXPECT_EQ(info_.instanceId, u"7");
  EXPECT_NE(shownContext.find(u"\"instanceId\":\"7\""), std::u16string::npos);
}

TEST_F(AlertManagerClientTest, WithoutAnInstanceIdThereIsNoAlert) {
  std::u16string id = u"kept";
  // Nobody answers GetId, so requestInstance fails and leaves the given string untouched.
  EXPECT_FALSE(client_.requestInstance(id));
  EXPECT_EQ(id, u"kept");
  std::shared_ptr<Alert> alert = std::make_shared<Alert>(bus_, u"1", info_);
  // A failed id request resets the passed pointer to null, even when it held an alert.
  client_.showAlert(alert, info_, 30000);
  EXPECT_EQ(alert, nullptr);
}

TEST_F(AlertManagerClientTest, TheQueueStatusIsWhetherTheCountIsNotZero) {
  std::u16string count;
  Answer(u"AlertManager.Queue.GetStatus",
         [&](Tavin::Message&) { return std::pair<std::u16string, std::u16string>(u"AlertManager.Queue.Status", count); });
  const struct {
    std::u16string payload;
    bool busy;
  } cases[] = {{u"0", false}, {u"3", true}, {u"", false}, {u"x", false}, {u"99999999999", false}};
  for (const auto& c : cases) {
    count = c.payload;
    EXPECT_EQ(client_.queueStatus(), c.busy) << std::string(c.payload.begin(), c.payload.end());
  }
}

TEST_F(AlertManagerClientTest, DeletingAnswersForDeletedOrNotFoundAndLeavesTheGivenAlert) {
  // A null alert cannot be deleted.
  EXPECT_FALSE(client_.deleteAlert(nullptr));
  info_.instanceId = u"7";
  std::u16string reply;
  Answer(u"AlertManager.Alert.Delete.7",
         [&](Tavin::Message&) { return std::pair<std::u16string, std::u16string>(reply, u""); });
  auto alert = std::make_shared<Alert>(bus_, u"7", info_);
  alert->setState(JOV::kAlertShown);
  // Delete replies carry no kind between the dots. Deleted and NotFound both answer true, and a
  // reply that names the kind answers false. None of them moves the given alert from Shown.
  const struct {
    std::u16string reply;
    bool answer;
  } cases[] = {{u"AlertManager.Alert..Deleted.7", true},
               {u"AlertManager.Alert..NotFound.7", true},
               {u"AlertManager.Alert." + std::u16string(kKind) + u".Deleted.7", false}};
  for (const auto& c : cases) {
    reply = c.reply;
    EXPECT_EQ(client_.deleteAlert(alert), c.answer) << std::string(c.reply.begin(), c.reply.end());
    EXPECT_EQ(alert->state(), JOV::kAlertShown);
  }
  // The deleting alert has gone with its own subscriptions: the first one still follows.
  Tell(StateMessage(u"Dismissed", u"7"));
  EXPECT_TRUE(Becomes(*alert, JOV::kAlertDismissed));
}

TEST_F(AlertManagerClientTest, ADeleteNobodyTakesFailsTheGivenAlert) {
  auto alert = std::make_shared<Alert>(bus_, u"7", info_);
  // With no subscriber to the delete request, the answer is false and the given alert is failed.
  EXPECT_FALSE(client_.deleteAlert(alert));
  EXPECT_EQ(alert->state(), JOV::kAlertFailed);
}

// A machine without the bus: the client answers false and its alerts fail.
class AlertClientWithoutBus : public ptxtest::MachineTest {};

TEST_F(AlertClientWithoutBus, RequestsAnswerFalseAndAlertsFail) {
  // With a null bus every request answers false, and the shown alert has no bus and is failed at
  // once.
  AlertManagerClient client(nullptr);
  JOV::AlertInfo info = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
  std::u16string id;
  EXPECT_FALSE(client.requestInstance(id));
  EXPECT_FALSE(client.queueStatus());
  std::shared_ptr<Alert> alert;
  client.showAlert(alert, u"1", info, 1000);
  ASSERT_NE(alert, nullptr);
  EXPECT_FALSE(alert->hasBus());
  EXPECT_EQ(alert->state(), JOV::kAlertFailed);
  EXPECT_FALSE(client.deleteAlert(alert));
}

}  // namespace
