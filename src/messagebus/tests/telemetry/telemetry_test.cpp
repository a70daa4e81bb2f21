/*
 * Tests the firewall's telemetry. CPtxTelemetry reads its send interval from the product registry
 * key, adds up blocked counts, and sends one total per interval. It also reports each checked
 * connection as an event naming its browser. GADataAnalytics reports a status change, and
 * CPTXMessageBusClient publishes a protection notice on the message bus. Events are caught by the
 * recording transport held in the fixture and read back by name, while the machine clock is moved
 * by hand to cross interval boundaries.
 */
#include "messagebus/telemetry/data_analytics.h"
#include "messagebus/telemetry/ptx_message_bus_client.h"
#include "messagebus/telemetry/ptx_telemetry.h"
#include "messagebus/tests/analytics/recording_transport.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;

class ProductTelemetry : public ptxtest::MachineTest {
 protected:
  // Writes the interval as a REG_DWORD under kPtxProductKey in HKLM. ASSERT_EQ in this void helper
  // returns only from the helper.
  static void SetInterval(DWORD seconds) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, u"FirewallTelemetryInterval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                   sizeof seconds);
    RegCloseKey(key);
  }

  // Records every event sent while the test runs, so Named can list those of one name.
  analytics_test::ScopedRecordingTransport telemetry_;
};

TEST_F(ProductTelemetry, TheIntervalIsReadOnceWithAFloorOfAnHour) {
  struct Case {
    std::optional<DWORD> value;
    ULONG interval;
  } cases[] = {{std::nullopt, 7200}, {60, 3600}, {3600, 3600}, {5000, 5000}, {0, 3600}};
  // The cases share one registry, so each case overwrites the last value. A new reporter reads the
  // current value. No value gives 7200, and anything below 3600, including 0, gives 3600.
  for (const auto& c : cases) {
    if (c.value) SetInterval(*c.value);
    EXPECT_EQ(CPtxTelemetry().Interval(), c.interval) << (c.value ? *c.value : -1);
  }
}

// At 7199 s the counts 5 and 3 add up to 8 and nothing is sent. At 7200 s the report of 2 sends 10
// and resets the count to 0.
TEST_F(ProductTelemetry, BlockedCountsAccumulateUntilTheIntervalHasPassed) {
  CPtxTelemetry reporter;
  reporter.ReportBlocked(5);
  clock().Advance(7199s);
  reporter.ReportBlocked(3);
  EXPECT_TRUE(telemetry_.Named(u"firewall_blocked").empty());
  EXPECT_EQ(reporter.BlockedCount(), 8u);

  clock().Advance(1s);
  reporter.ReportBlocked(2);
  auto sent = telemetry_.Named(u"firewall_blocked");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"Event.Category"), u"FIREWALL");
  EXPECT_EQ(sent[0].at(u"Event.Label"), u"BLOCKED");
  EXPECT_EQ(sent[0].at(u"Event.Value"), u"10");
  EXPECT_EQ(reporter.BlockedCount(), 0u);

  // A new interval starts at the send.
  clock().Advance(7199s);
  reporter.ReportBlocked(1);
  EXPECT_EQ(telemetry_.Named(u"firewall_blocked").size(), 1u);
}

TEST_F(ProductTelemetry, TheBlockedCountStopsAtItsLargestValue) {
  CPtxTelemetry reporter;
  // 0xFFFFFFF0 + 0x100 does not fit in 32 bits. The count stays at 0xFFFFFFFF, and that value is
  // sent.
  reporter.ReportBlocked(0xFFFFFFF0u);
  reporter.ReportBlocked(0x100u);
  EXPECT_EQ(reporter.BlockedCount(), 0xFFFFFFFFu);
  clock().Advance(7200s);
  reporter.ReportBlocked(1);
  const auto sent = telemetry_.Named(u"firewall_blocked");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"Event.Value"), u"4294967295");
}

TEST_F(ProductTelemetry, EachCheckedConnectionIsOneEventNamingItsBrowser) {
  struct Case {
    BOOL inbound;
    BOOL blocked;
    std::u16string path;
    std::u16string action, label, trigger, feature;
  } cases[] = {
      {FALSE, TRUE, u"C:\\Windows\\SystemApps\\MICROSOFTEDGECP.EXE", u"OUTBOUND", u"BLOCKED", u"BROWSER",
       u"MICROSOFTEDGE.EXE"},
      {TRUE, FALSE, u"C:\\Program Files\\Google\\chrome.exe", u"INBOUND", u"ALLOWED", u"BROWSER", u"CHROME.EXE"},
      {FALSE, FALSE, u"C:\\x\\browser_broker.exe", u"OUTBOUND", u"ALLOWED", u"BROWSER", u"MICROSOFTEDGE.EXE"},
      {FALSE, FALSE, u"C:\\Windows\\notepad.exe", u"OUTBOUND", u"ALLOWED", u"NON_BROWSER", u""},
      {TRUE, TRUE, u"", u"INBOUND", u"BLOCKED", u"NON_BROWSER", u""},
      {FALSE, FALSE, u"C:\\chrome.exe\\tool.exe", u"OUTBOUND", u"ALLOWED", u"NON_BROWSER", u""},
  };
  CPtxTelemetry reporter;
  // Each call sends one event, in call order. The path's file name, in any case, picks the
  // browser, and two different file names map to the same feature. An empty path, or a browser
  // name used as a folder, gives NON_BROWSER with an empty feature.
  for (const auto& c : cases) reporter.ReportValidateConnection(c.inbound, c.blocked, c.path);
  const auto sent = telemetry_.Named(u"firewall_validate_connection");
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].at(u"Event.Category"), u"FIREWALL_LINKWARD");
    EXPECT_EQ(sent[i].at(u"Event.Action"), cases[i].action);
    EXPECT_EQ(sent[i].at(u"Event.Label"), cases[i].label);
    EXPECT_EQ(sent[i].at(u"Trigger"), cases[i].trigger);
    EXPECT_EQ(sent[i].at(u"Feature"), cases[i].feature);
  }
}

TEST_F(ProductTelemetry, AStateChangeIsStartedOnlyForStateOne) {
  // State 1 is reported as "started" and the others, 0 and 2, as "stopped". The trigger text
  // passes through unchanged.
  for (const BYTE state : {BYTE{1}, BYTE{0}, BYTE{2}})
    GADataAnalytics(state, u"suspension_timer_expired").ReportTelemetryDataAnalytics();
  const auto sent = telemetry_.Named(u"qvo_firewall_status_change");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at(u"Event.Label"), u"started");
  EXPECT_EQ(sent[1].at(u"Event.Label"), u"stopped");
  EXPECT_EQ(sent[2].at(u"Event.Label"), u"stopped");
  EXPECT_EQ(sent[0].at(u"Event.Category"), u"QVO_Firewall");
  EXPECT_EQ(sent[0].at(u"Event.Action"), u"qvo_firewall_enable_disable");
  EXPECT_EQ(sent[0].at(u"Trigger"), u"suspension_timer_expired");
}

class ProtectionNotice : public ptxtest::MachineTest {};

TEST_F(ProtectionNotice, TheNoticeReachesTheBusWithItsNameSourceAndNoPayload) {
  ptxtest::InProcessBus inProcess;
  ptxtest::BusLibrary library(ptxtest::InstallBuiltMessageBus());
  ASSERT_NE(library.table(), nullptr);
  // The recorder subscribes on the built bus library with a pattern that matches every
  // Core.Firewall name.
  ptxtest::BusRecorder recorder(*library.table(), u"Core\\.Firewall\\..*");
  ASSERT_TRUE(recorder.Subscribed());

  // The static publish answers true, and the notice arrives with source "PTX" and an empty
  // payload.
  EXPECT_TRUE(CPTXMessageBusClient::PublishProtectionStatusChange());
  const auto notice = recorder.Await(u"Core.Firewall.ProtectionStatusChange");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->source, u"PTX");
  EXPECT_EQ(notice->payload, u"");
}

TEST_F(ProtectionNotice, WithoutABusTheFailureIsLoggedAndFalseReturned) {
  ptxtest::LogCapture log;
  // With no in-process bus, creating the bus fails. The call answers false and logs the failure at
  // level 4.
  EXPECT_FALSE(CPTXMessageBusClient::PublishProtectionStatusChange());
  bool logged = false;
  for (const auto& line : log.LinesOf(u"CPTXMessageBusClient::PublishProtectionStatusChange"))
    logged = logged || (line.level == 4 && line.message == "Failed creating message bus");
  EXPECT_TRUE(logged);
}

}  // namespace
