/*
 * Builds one analytics event from the state and trigger given at construction, sends it, and logs
 * what was sent and whether sending succeeded; a std::exception raised on the way is caught and
 * only logged.
 */
#include "messagebus/telemetry/data_analytics.h"

#include "messagebus/analytics/events.h"
#include "shared/logging/logging.h"

#include <exception>
#include <optional>

namespace {

constexpr char16_t kDataAnalyticsFile[] = u"GADataAnalytics";
constexpr char16_t kReportFunction[] = u"GADataAnalytics::ReportTelemetryDataAnalytics";

}  // namespace

GADataAnalytics::GADataAnalytics(BYTE newState, LPCWSTR trigger)
    : m_newState(newState), m_trigger(trigger != nullptr ? trigger : u"") {}

void GADataAnalytics::ReportTelemetryDataAnalytics() {
  try {
    ETW_LOG(3, kDataAnalyticsFile, kReportFunction, u"Collecting alert data to be sent to GA telemetry");
    // Only 1 gives "started"; every other value reports "stopped".
    const char16_t* state = m_newState == 1 ? u"started" : u"stopped";
    std::optional<Tavin::Analytics::v1::CEvent> storage;
    // CreateEvent builds the event inside storage and hands back a reference, so the event lives
    // until the function returns.
    auto& event = Tavin::Analytics::v1::CreateEvent(storage, u"qvo_firewall_status_change");
    event.setCategory(u"QVO_Firewall").setAction(u"qvo_firewall_enable_disable").Add(u"Trigger", m_trigger);
    event.setLabel(state);
    const bool sent = event.sendWithResult();
    ETW_LOG(3, kDataAnalyticsFile, kReportFunction, u"Reported telemetry data to GA: newFirewallState=%s, trigger=%s",
            state, m_trigger.c_str());
    ETW_LOG(3, kDataAnalyticsFile, kReportFunction, u"Reported GA telemetry %s", sent ? u"succeeded" : u"failed");
  } catch (const std::exception&) {
    ETW_LOG(4, kDataAnalyticsFile, kReportFunction,
            u"ReportTelemetryDataAnalytics: Error occured while sending alert information to GA");
  }
}
