/*
 * Checks the alert telemetry table, the end-state label and the telemetry events sent while alerts
 * are handled. FindAlertTelemetry maps an alert kind id to a request event name and its
 * "_response" name. AlertEndLabel maps an end state to a label. The fixtures build on
 * InProcessAlertTest, which supplies bus_. One fixture reads the sent events back by name from a
 * ScopedRecordingTransport. The other reads them from a collector that records the text as the
 * product sends it.
 */
#include "alert/client/alert_manager_client.h"
#include "alert/documents/alert_telemetry.h"
#include "alert/tests/alert_test_support.h"
#include "messagebus/tests/analytics/analytics_fixture.h"

#include <gtest/gtest.h>

namespace {

using analytics_test::ScopedRecordingTransport;

// Lookup is exact. The same id with or without braces, or in other letter case, is a different key
// and is not found. The table holds five entries.
TEST(AlertTelemetryTable, IdsAreFoundExactlyAsWritten) {
  const struct {
    std::u16string id;
    std::optional<std::u16string> request;
  } cases[] = {
      {u"DE42A025-970B-45d7-A04B-180DCB4D3908", u"firewall_alert_blocked_app_wants_access"},
      {u"{DE42A025-970B-45d7-A04B-180DCB4D3908}", std::nullopt},
      {u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}", u"firewall_alert_app_allowed"},
      {u"{af0bf12e-ec26-4b36-8646-4566778f94b8}", std::nullopt},
      {u"{AE0D083D-224B-4FF4-BE1B-B127E79B3CF4}", u"firewall_alert_intrusion_blocked"},
      {u"{2BDCA38A-332B-493f-AD2F-C8B6B24AC27E}", std::nullopt},  // the new-network kind
  };
  EXPECT_EQ(GetAlertTelemetryTable().size(), 5u);
  for (const auto& c : cases) {
    const auto found = FindAlertTelemetry(c.id);
    ASSERT_EQ(found.has_value(), c.request.has_value()) << std::string(c.id.begin(), c.id.end());
    if (found) {
      EXPECT_EQ(found->first, *c.request);
      // The response event name is always the request name with "_response" appended.
      EXPECT_EQ(found->second, *c.request + u"_response");
    }
  }
}

TEST(AlertTelemetryTable, TheEndLabelNamesFailedAndSuppressed) {
  const struct {
    LONG state;
    std::u16string label;
  } cases[] = {{5, u"Failed"}, {3, u"Suppressed"}, {4, u"Success"}, {1, u"Success"}, {0, u"Success"}};
  // States 5 and 3 have labels of their own. Every other state tried (4, 1, 0) gets "Success".
  for (const auto& c : cases) EXPECT_EQ(AlertEndLabel(c.state), c.label) << c.state;
}

class AlertTelemetryEvents : public alerttest::InProcessAlertTest {
 protected:
  ScopedRecordingTransport telemetry_;
};

// The arguments are the event name, the alert kind, the action and the label. The category and
// sub-category come from the sender, not from the caller.
TEST_F(AlertTelemetryEvents, AnAlertEventCarriesItsSixDimensions) {
  SendAlertEvent(u"firewall_alert_app_ask_allow_extended_response", alerttest::kKind, u"Alert Response Received",
                 u"allow once");
  const auto sent = telemetry_.Named(u"firewall_alert_app_ask_allow_extended_response");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"Event.Category"), u"Alerts");
  EXPECT_EQ(sent[0].at(u"Sub.Category"), u"Firewall");
  EXPECT_EQ(sent[0].at(u"Hit.GUID"), alerttest::kKind);
  EXPECT_EQ(sent[0].at(u"Event.Action"), u"Alert Response Received");
  EXPECT_EQ(sent[0].at(u"Event.Label"), u"allow once");
}

TEST_F(AlertTelemetryEvents, EachShowRequestIsReportedWithItsSession) {
  JOV::AlertInfo info = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
  info.sessionId = 3;
  std::shared_ptr<JOV::Alert> alert;
  // The request event comes from showAlert itself. The session number ends up as the text "3" in
  // Hit.Result, and the product "RQN" as the label.
  JOV::AlertManagerClient(bus_).showAlert(alert, u"1", info, 1000);
  const auto sent = telemetry_.Named(u"AlertManager.SDK.Request");
  ASSERT_EQ(sent.size(), 1u);
  const analytics_test::Dimensions expected{{u"Event.Category", u"JOV"},
                                            {u"Event.Action", u"AlertSDK received the Alert request"},
                                            {u"Interactive", u"false"},
                                            {u"UserInitiated", u"false"},
                                            {u"Sub.Category", u"AlertManager"},
                                            {u"Tertiary.Category", u"Request"},
                                            {u"Hit.GUID", alerttest::kKind},
                                            {u"Event.Label", u"RQN"},
                                            {u"Hit.Result", u"3"}};
  // Each expected dimension must occur exactly once, with the expected value.
  for (const auto& [key, value] : expected) {
    ASSERT_EQ(sent[0].count(key), 1u) << std::string(key.begin(), key.end());
    EXPECT_EQ(sent[0].at(key), value);
  }
}

// Through the suite's telemetry collector, as the product sends it.
class AlertTelemetryCollected : public alerttest::InProcessAlertTest {
 protected:
  analytics_test::CollectorStandIn collector_;
};

TEST_F(AlertTelemetryCollected, TheCollectorRecordsTheShowRequestWithTheSessionAsResult) {
  // The collector must be registered before the alert is shown, or it receives no record.
  ASSERT_TRUE(collector_.Register());
  JOV::AlertInfo info = alerttest::MessageContextFor(alerttest::TwoButtonDefinition());
  info.sessionId = 7;
  std::shared_ptr<JOV::Alert> alert;
  JOV::AlertManagerClient(bus_).showAlert(alert, u"1", info, 1000);
  const auto records = collector_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(u"\"UniqueIdentifier\":\"AlertManager.SDK.Request\""), std::u16string::npos);
  // The session is checked in the sent text as the string "7".
  EXPECT_NE(records[0].find(u"\"Hit.Result\":\"7\""), std::u16string::npos);
}

}  // namespace
