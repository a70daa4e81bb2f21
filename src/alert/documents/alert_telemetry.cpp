/*
 * Holds the telemetry event names of the firewall alert kinds and sends the alert events through
 * the version-2 analytics interface. A kind id is looked up in a table that is built once. An id
 * without a row gets no pair and is logged. Each send creates an event by name, sets its category,
 * action, label and added fields in chained calls, then calls track().
 */
#include "alert/documents/alert_telemetry.h"

#include "alert/documents/alert_info.h"
#include "messagebus/analytics/analytics_text.h"
#include "messagebus/analytics/events.h"
#include "shared/logging/logging.h"

const AlertTelemetryTable& GetAlertTelemetryTable() {
  // The function-local static is built on the first call, only once even when calls race, and
  // lives until the process ends. Some keys carry braces and some do not, and find() matches each
  // only in the form written here.
  static const AlertTelemetryTable table{
      {u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}", {u"firewall_alert_app_allowed", u"firewall_alert_app_allowed_response"}},
      {u"DE42A025-970B-45d7-A04B-180DCB4D3908",
       {u"firewall_alert_blocked_app_wants_access", u"firewall_alert_blocked_app_wants_access_response"}},
      {u"3DFF80CB-CE48-4519-A57E-C05A8D79375D",
       {u"firewall_alert_app_ask_allow", u"firewall_alert_app_ask_allow_response"}},
      {u"{CCB8E070-688D-4186-BFD1-308378046A62}",
       {u"firewall_alert_risky_connection_blocked", u"firewall_alert_risky_connection_blocked_response"}},
      {u"{AE0D083D-224B-4FF4-BE1B-B127E79B3CF4}",
       {u"firewall_alert_intrusion_blocked", u"firewall_alert_intrusion_blocked_response"}},
  };
  return table;
}

std::optional<std::pair<std::u16string, std::u16string>> FindAlertTelemetry(const std::u16string& kindId) {
  const AlertTelemetryTable& table = GetAlertTelemetryTable();
  const auto found = table.find(kindId);
  if (found == table.end()) {
    ETW_LOG(2, u"AlertTelemetry", u"FindAlertTelemetry", u"No telemetry events are named for the alert kind %s.",
            kindId.c_str());
    return std::nullopt;
  }
  return found->second;
}

// Every state other than 5 and 3, for instance 0 or 4, gives "Success".
const char16_t* AlertEndLabel(LONG state) {
  switch (state) {
    case 5:
      return u"Failed";
    case 3:
      return u"Suppressed";
    default:
      return u"Success";
  }
}

void SendAlertEvent(const std::u16string& uniqueIdentifier, const std::u16string& kindId, const std::u16string& action,
                    const std::u16string& label) {
  // The two fixed texts are kept in locals so that the event and the log line below show the same
  // values.
  const std::u16string category = u"Alerts";
  const std::u16string subCategory = u"Firewall";
  auto event = Tavin::Analytics::v2::CreateEvent(uniqueIdentifier);
  event->setCategory(category).Add(u"Sub.Category", subCategory).Add(u"Hit.GUID", kindId);
  event->setAction(action).setLabel(label);
  event->track();
  // The event is released right after track(), before the log line reports it as sent.
  event.reset();
  ETW_LOG(1, u"AlertTelemetry", u"SendAlertEvent",
          u"Sent telemetry for showAlert(): UniqueID='%s', Event.Category='%s', Sub.Category='%s', GUID='%s', "
          u"Event.Action='%s', Event.Label='%s'.",
          uniqueIdentifier.c_str(), category.c_str(), subCategory.c_str(), kindId.c_str(), action.c_str(),
          label.c_str());
}

void SendAlertManagerRequestEvent(const JOV::AlertInfo& info) {
  // The session id reaches DecimalText as a DWORD, so a -1 session is reported as 4294967295.
  auto event = Tavin::Analytics::v2::CreateEvent(u"AlertManager.SDK.Request");
  event->setCategory(u"JOV")
      .setAction(u"AlertSDK received the Alert request")
      .Add(u"Interactive", Tavin::Analytics::BoolText(false))
      .Add(u"UserInitiated", Tavin::Analytics::BoolText(false))
      .Add(u"Sub.Category", u"AlertManager")
      .Add(u"Tertiary.Category", u"Request")
      .Add(u"Hit.GUID", info.id)
      .setLabel(info.product)
      .Add(u"Hit.Result", Tavin::Analytics::DecimalText(static_cast<DWORD>(info.sessionId)));
  event->track();
}
