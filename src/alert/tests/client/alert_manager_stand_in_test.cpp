// The client against the suite's alert manager stand-in: hosted by in-process mode here, or
// by the bus broker in a process of its own.
#include "alert/client/alert_manager_client.h"
#include "alert/tests/alert_test_support.h"
#include "idl/ptx_alert.h"
#include "messagebus/tests/client/client_bus_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/alert_manager.h>
#include <ptxtest/build_file.h>
#include <ptxtest/own_server.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using alerttest::Becomes;
using alerttest::kKind;
using clienttest::Mode;
using JOV::Alert;
using ptxtest::AlertRecordLine;

// Narrows by truncating each UTF-16 unit to a char, which keeps ASCII text as it is.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class AlertManagerStandIn : public clienttest::ClientBusTest, public ::testing::WithParamInterface<Mode> {
 protected:
  AlertManagerStandIn() : ClientBusTest(GetParam()) {
    ptxtest::InstallAlertManager(ptxtest::BuildFile(PTX_ALERT_MANAGER));
    // This program plays the alert program, to which alone the bus hands the states of
    // alerts across processes: registered as it before the broker starts.
    ptxtest::RegisterOwnProgramAsServer(CLSID_QarnAlter);
  }
  void SetUp() override {
    // Client() connects for the parameter's mode. The AlertManagerClient can only be built once a
    // bus exists, which is why it is held in an optional.
    bus_ = Client();
    ASSERT_NE(bus_, nullptr);
    client_.emplace(bus_);
  }

  // Shows the two-button alert (an instance id asked for first) with `timeout` seconds.
  std::shared_ptr<Alert> Show(LONG timeout = -1, JOV::AlertDefinition definition = alerttest::TwoButtonDefinition()) {
    JOV::AlertInfo info = alerttest::MessageContextFor(definition, timeout);
    std::shared_ptr<Alert> alert;
    client_->showAlert(alert, info, 30000);
    EXPECT_NE(alert, nullptr);
    return alert;
  }
  // Whether the record holds the line.
  static bool Recorded(const AlertRecordLine& line) {
    return ptxtest::Eventually([&] {
      for (const AlertRecordLine& recorded : ptxtest::AlertRecords())
        if (recorded == line) return true;
      return false;
    });
  }

  std::shared_ptr<Tavin::MessageBus> bus_;
  std::optional<JOV::AlertManagerClient> client_;
};

// Each TEST_P of this suite runs once per host mode.
INSTANTIATE_TEST_SUITE_P(Hosts, AlertManagerStandIn, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         clienttest::ModeName);

TEST_P(AlertManagerStandIn, TheScriptedAnswerIsPublishedAfterQueuedAndShown) {
  // The script line makes the user press the block button, with a delay of 0, for alerts of this
  // kind.
  ptxtest::ScriptAlertUser(Narrow(kKind) + " button block 0\n");
  clienttest::Received blocked;
  ASSERT_EQ(bus_->subscribeSimple(u"Test.Alert.Block", blocked.Subscriber()), 0u);
  std::u16string first;
  std::u16string second;
  ASSERT_TRUE(client_->requestInstance(first));
  ASSERT_TRUE(client_->requestInstance(second));
  EXPECT_EQ(first, u"1");
  EXPECT_EQ(second, u"2");

  auto alert = Show();
  ASSERT_EQ(alert->instanceId(), u"3");
  EXPECT_EQ(alert->waitForState(20000), JOV::kAlertDismissed);
  ASSERT_TRUE(blocked.Await(1));
  EXPECT_EQ(blocked.Messages()[0]->payload(), u"block");
  // Each state and the answer must appear in the record. The first record line is the context,
  // which carries the alert's title.
  for (const char* state : {"Queued", "Shown", "Dismissed"}) EXPECT_TRUE(Recorded({"3", "state", state})) << state;
  EXPECT_TRUE(Recorded({"3", "answer", "block"}));
  const auto records = ptxtest::AlertRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].what, "context");
  EXPECT_NE(records[0].text.find("\"title\":\"tool.exe wants to reach the network\""), std::string::npos);
}

TEST_P(AlertManagerStandIn, ADefinitionThatCannotBeAnsweredFails) {
  JOV::AlertDefinition definition = alerttest::TwoButtonDefinition();
  // Clearing the message name of the second button's default message, or of the first timeout
  // action, is expected to fail the alert when it is shown.
  definition.actions[1].defaultmessage.messagename.clear();
  EXPECT_EQ(Show(-1, definition)->state(), JOV::kAlertFailed);
  definition = alerttest::TwoButtonDefinition();
  definition.timeoutactions[0].messagename.clear();
  EXPECT_EQ(Show(-1, definition)->state(), JOV::kAlertFailed);
}

// The user's time on the test's fake clock: in-process only.
class AlertManagerInProcess : public AlertManagerStandIn {};
INSTANTIATE_TEST_SUITE_P(Hosts, AlertManagerInProcess, ::testing::Values(Mode::kInProcess), clienttest::ModeName);

TEST_P(AlertManagerInProcess, AnUnansweredAlertTimesOutAfterItsSecondsOfPlatformTime) {
  ptxtest::ScriptAlertUser(Narrow(kKind) + " none\n");
  clienttest::Received timedOut;
  ASSERT_EQ(bus_->subscribeSimple(u"Test.Alert.Timeout", timedOut.Subscriber()), 0u);
  // A 30-second alert. After 29 seconds it is still shown with no answer; the 30th second
  // publishes the timeout message and dismisses it.
  auto alert = Show(30);
  ASSERT_TRUE(Becomes(*alert, JOV::kAlertShown));
  clock().Advance(29s);
  EXPECT_FALSE(ptxtest::AlertRecords().back().what == "answer");
  EXPECT_EQ(alert->state(), JOV::kAlertShown);
  clock().Advance(1s);
  ASSERT_TRUE(timedOut.Await(1));
  EXPECT_EQ(timedOut.Messages()[0]->payload(), u"timed out");
  EXPECT_TRUE(Becomes(*alert, JOV::kAlertDismissed));
  EXPECT_TRUE(Recorded({"1", "answer", "timeout"}));
}

TEST_P(AlertManagerInProcess, TheScriptChoosesPerKind) {
  // A script is matched by kind, with "*" standing for any kind. A line for another kind is passed
  // over, a fail or an unknown button fails the alert, and suppress suppresses it without
  // publishing anything.
  const struct {
    std::string script;
    LONG end;
    std::u16string published;
  } cases[] = {
      {"* default 1000\n", JOV::kAlertDismissed, u"Test.Alert.Allow"},
      {"other none\n* dismiss 0\n", JOV::kAlertDismissed, u"Test.Alert.Dismissal"},
      {Narrow(kKind) + " fail 0\n* none\n", JOV::kAlertFailed, u""},
      {Narrow(kKind) + " button nosuchbutton 0\n", JOV::kAlertFailed, u""},
      {Narrow(kKind) + " suppress\n", JOV::kAlertSuppressed, u""},
  };
  for (const auto& c : cases) {
    ptxtest::ScriptAlertUser(c.script);
    clienttest::Received published;
    if (!c.published.empty()) {
      // The subscription is made under the handle "case", so the unsubscribe at the end of the
      // round removes just this one.
      ASSERT_EQ(bus_->subscribe(c.published, u"case", published.Subscriber()), 0u);
    }
    auto alert = Show();
    // The user's delay passes once the alert is on screen.
    ASSERT_TRUE(ptxtest::Eventually([&] { return alert->state() >= JOV::kAlertShown; })) << c.script;
    // One second of fake time is enough for the delay of every case's script.
    clock().Advance(1s);
    EXPECT_TRUE(Becomes(*alert, c.end)) << c.script << " ends " << alert->state();
    if (!c.published.empty()) {
      EXPECT_TRUE(published.Await(1)) << c.script;
    }
    bus_->unsubscribe(u"case");
  }
}

TEST_P(AlertManagerInProcess, OneAlertIsShownAtATimeAndDeletingWithdrawsItWithoutAction) {
  ptxtest::ScriptAlertUser("* none\n");
  EXPECT_FALSE(client_->queueStatus());
  // With the user never answering, the first alert stays shown and the second waits queued behind
  // it, so the queue status becomes busy.
  auto first = Show();
  auto second = Show();
  ASSERT_TRUE(Becomes(*first, JOV::kAlertShown));
  EXPECT_EQ(second->state(), JOV::kAlertQueued);
  EXPECT_TRUE(client_->queueStatus());

  // Deleting withdraws queued and shown alerts alike. Each leaves a Deleted state record and no
  // answer.
  EXPECT_TRUE(client_->deleteAlert(second));
  EXPECT_TRUE(Recorded({"2", "state", "Deleted"}));
  EXPECT_TRUE(client_->deleteAlert(first));  // the shown one
  EXPECT_TRUE(Recorded({"1", "state", "Deleted"}));
  EXPECT_TRUE(ptxtest::Eventually([&] { return !client_->queueStatus(); }));
  // The client-side alert keeps Shown: deleting it does not move its state.
  EXPECT_EQ(first->state(), JOV::kAlertShown);
  // A second delete gets NotFound, which still answers true.
  EXPECT_TRUE(client_->deleteAlert(first));  // now not found
  for (const AlertRecordLine& line : ptxtest::AlertRecords()) EXPECT_NE(line.what, "answer");

  // The next alert is shown.
  auto third = Show();
  // With the queue empty again, the next alert reaches the screen.
  EXPECT_TRUE(Becomes(*third, JOV::kAlertShown));
}

TEST_P(AlertManagerInProcess, APersonAnswersThroughTheAskAndAnswerFiles) {
  ptxtest::ScriptAlertUser("* ask\n");
  clienttest::Received allowed;
  ASSERT_EQ(bus_->subscribeSimple(u"Test.Alert.Allow", allowed.Subscriber()), 0u);
  auto alert = Show();
  const auto ask = root() / alertmanager::kAskFile;
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(ask); }));
  std::stringstream shown;
  shown << std::ifstream(ask).rdbuf();
  EXPECT_NE(shown.str().find("tool.exe wants to reach the network\nAllow it?\n  [allow] Allow (default)\n  [block] Block\n"),
            std::string::npos)
      << shown.str();
  std::ofstream(root() / alertmanager::kAnswerFile) << "allow\n";
  ASSERT_TRUE(allowed.Await(1));
  EXPECT_TRUE(Becomes(*alert, JOV::kAlertDismissed));
  EXPECT_FALSE(std::filesystem::exists(ask));
}

}  // namespace
