// Alerts under several threads: shows through one client at once, and alerts that go
// while their state messages arrive. Also run under ThreadSanitizer.
#include "alert/client/alert_manager_client.h"
#include "alert/tests/alert_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using alerttest::InProcessAlertTest;
using alerttest::kKind;
using alerttest::StateMessage;

class AlertThreads : public InProcessAlertTest {
 protected:
  AlertThreads() : InProcessAlertTest(true) {}
};

TEST_F(AlertThreads, AlertsShownAtOnceThroughOneClientEachEnd) {
  ptxtest::ScriptAlertUser("* button allow 0\n");
  JOV::AlertManagerClient client(bus_);
  std::vector<std::thread> showers;
  std::atomic<int> dismissed{0};
  for (int i = 0; i < 4; ++i) {
    showers.emplace_back([&] {
      JOV::AlertInfo info = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
      std::shared_ptr<JOV::Alert> alert;
      client.showAlert(alert, info, 30000);
      if (alert && alert->waitForState(30000) == JOV::kAlertDismissed) ++dismissed;
    });
  }
  for (std::thread& shower : showers) shower.join();
  EXPECT_EQ(dismissed.load(), 4);
}

TEST_F(AlertThreads, AlertsMayGoWhileTheirStateMessagesArrive) {
  // A bounded number of messages, so that the last one is delivered within the test's
  // patience however loaded the machine is.
  std::atomic<bool> told{false};
  std::thread teller([&] {
    for (int round = 0; round < 300; ++round) {
      for (const char16_t* state : {u"Queued", u"Shown", u"Dismissed"})
        peer_->publish(Tavin::createMessage(StateMessage(state, u"1"), u"", u""));
    }
    told = true;
  });
  const JOV::AlertInfo info = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
  do {
    auto alert = std::make_shared<JOV::Alert>(bus_, u"1", info);
    alert->waitForState(0);
  } while (!told);
  teller.join();
  auto last = std::make_shared<JOV::Alert>(bus_, u"1", info);
  peer_->publish(Tavin::createMessage(StateMessage(u"Dismissed", u"1"), u"", u""));
  EXPECT_TRUE(alerttest::Becomes(*last, JOV::kAlertDismissed));
}

}  // namespace
