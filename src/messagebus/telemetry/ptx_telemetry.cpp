/*
 * Sends firewall analytics events. Blocked-connection counts are added up and sent at most once
 * per interval, while each validated connection is sent at once, marked by whether its program is
 * a known browser. m_lock guards the blocked count and the time of the last send; the sending
 * itself happens outside the lock.
 */
#include "messagebus/telemetry/ptx_telemetry.h"

#include "messagebus/analytics/analytics_text.h"
#include "messagebus/analytics/events.h"
#include "shared/logging/logging.h"
#include "shared/registry/ptx_product_key.h"

#include <optional>

namespace {

std::u16string UpperCase(std::u16string text) {
  // Upper-cases each UTF-16 unit on its own with towupper, which is enough for the ASCII
  // executable names in m_browsers.
  for (char16_t& c : text) c = towupper(c);
  return text;
}

std::u16string FileNamePart(const std::u16string& path) {
  // Both separators count: "C:\x/y.exe" gives "y.exe", and a path with neither is returned whole.
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Keys are upper-case executable names, and Edge's helper processes are reported under the Edge
// name. m_lastSent starts at now, so the first blocked count waits a full interval.
CPtxTelemetry::CPtxTelemetry()
    : m_browsers{{u"CHROME.EXE", u"CHROME.EXE"},
                 {u"FIREFOX.EXE", u"FIREFOX.EXE"},
                 {u"IEXPLORE.EXE", u"IEXPLORE.EXE"},
                 {u"MICROSOFTEDGE.EXE", u"MICROSOFTEDGE.EXE"},
                 {u"MICROSOFTEDGECP.EXE", u"MICROSOFTEDGE.EXE"},
                 {u"BROWSER_BROKER.EXE", u"MICROSOFTEDGE.EXE"},
                 {u"OPERA.EXE", u"OPERA.EXE"}},
      m_lastSent(Tavin::Analytics::UtcSecondsNow()) {
  DWORD interval = 0;
  DWORD size = sizeof interval;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"FirewallTelemetryInterval", RRF_RT_REG_DWORD, nullptr,
                   &interval, &size) == ERROR_SUCCESS) {
    // A value below kMinimumInterval is raised to it; a missing or non-DWORD value leaves the
    // default interval in place.
    m_interval = interval < kMinimumInterval ? kMinimumInterval : interval;
  }
}

void CPtxTelemetry::ReportBlocked(ULONG count) {
  ULONG toSend = 0;
  {
    Fennrock::CSectionLock guard(m_lock.Get());
    // Saturating add: with 0xFFFFFFF0 held and 0x20 arriving, 0x20 exceeds the 0x0F of room left,
    // so the count is set to 0xFFFFFFFF.
    m_blocked = count > 0xFFFFFFFFu - m_blocked ? 0xFFFFFFFFu : m_blocked + count;
    // The interval is compared in seconds; until it has passed, the count only accumulates.
    if (Tavin::Analytics::UtcSecondsNow() - m_lastSent < static_cast<std::int64_t>(m_interval)) return;
    toSend = m_blocked;
  }
  const bool sent =
      sendTelemetryCounter(u"firewall_blocked", {{u"Event.Category", u"FIREWALL"},
                                                 {u"Event.Label", u"BLOCKED"},
                                                 {u"Event.Value", Tavin::Analytics::DecimalText(toSend)}});
  // On failure neither the count nor m_lastSent changes, so the next call tries again with the
  // larger total.
  if (!sent) return;
  Fennrock::CSectionLock guard(m_lock.Get());
  m_lastSent = Tavin::Analytics::UtcSecondsNow();
  m_blocked -= toSend;  // what came in meanwhile stays for the next interval
}

std::u16string CPtxTelemetry::BrowserOf(const std::u16string& path) const {
  if (path.empty()) return {};
  // For example "...\browser_broker.exe" becomes "BROWSER_BROKER.EXE", which maps to
  // "MICROSOFTEDGE.EXE"; an unknown name gives an empty string.
  const auto found = m_browsers.find(UpperCase(FileNamePart(path)));
  return found != m_browsers.end() ? found->second : std::u16string();
}

void CPtxTelemetry::ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path) {
  const std::u16string browser = BrowserOf(path);
  // The send result is dropped, and Feature is empty for a program that is not a browser.
  sendTelemetryCounter(u"firewall_validate_connection", {{u"Event.Category", u"FIREWALL_LINKWARD"},
                                                         {u"Event.Action", inbound ? u"INBOUND" : u"OUTBOUND"},
                                                         {u"Event.Label", blocked ? u"BLOCKED" : u"ALLOWED"},
                                                         {u"Trigger", browser.empty() ? u"NON_BROWSER" : u"BROWSER"},
                                                         {u"Feature", browser}});
}

bool CPtxTelemetry::sendTelemetryCounter(const std::u16string& name,
                                         const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  std::optional<Tavin::Analytics::v1::CEvent> storage;
  auto& event = Tavin::Analytics::v1::CreateEvent(storage, name);
  std::u16string data;
  for (const auto& [key, value] : pairs) {
    event.Add(key, value);
    // data collects "key:value," for every pair and is used only in the log line.
    data += key + u":" + value + u",";
  }
  const bool result = event.sendWithResult();
  ETW_LOG(3, u"PtxTelemetry", u"CPtxTelemetry::sendTelemetryCounter", u"Sent telemetry for %s, result:%d, data:%s",
          name.c_str(), result ? 1 : 0, data.c_str());
  return result;
}

// The count not yet sent, read under the lock.
ULONG CPtxTelemetry::BlockedCount() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_blocked;
}
