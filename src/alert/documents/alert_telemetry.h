// The alert program's telemetry: the alert-kind table that names the request and response
// events of each kind, the end label of an alert, and the three events it sends ("Alert
// Requested", "Alert Response Received", "AlertManager.SDK.Request").
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace JOV {
class AlertInfo;
}

// Alert-kind id (compared exactly) to its (request event, response event).
using AlertTelemetryTable = std::map<std::u16string, std::pair<std::u16string, std::u16string>>;

// Built once, on first use.
const AlertTelemetryTable& GetAlertTelemetryTable();

// The pair of a kind id; none for an id without a row (the new-network kind has none),
// logged at level 2. The caller then sends no event; its alert is not affected.
std::optional<std::pair<std::u16string, std::u16string>> FindAlertTelemetry(const std::u16string& kindId);

// "Failed" for the Failed end state (5), "Suppressed" for Suppressed (3), else "Success".
const char16_t* AlertEndLabel(LONG state);

// "Alert Requested" or "Alert Response Received" (the action): the event `uniqueIdentifier`
// in category "Alerts", sub-category "Firewall", "Hit.GUID" the kind id, with its label;
// logged at level 1 once sent.
void SendAlertEvent(const std::u16string& uniqueIdentifier, const std::u16string& kindId, const std::u16string& action,
                    const std::u16string& label);

// "AlertManager.SDK.Request" for one show request of the alert-manager client.
void SendAlertManagerRequestEvent(const JOV::AlertInfo& info);
