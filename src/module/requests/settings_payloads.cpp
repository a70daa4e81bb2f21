/*
 * Getters of the firewall state and settings requests. Plain members go through the shared typed
 * readers. Text choices such as the security level and the detection level are mapped to numbers
 * by a local table helper, and the history flags for each event kind are read from inside the
 * object "what_events_to_log". Each getter writes into the handler's VARIANT and returns false
 * when the member is missing, of another type, or not in its table.
 */
#include "module/requests/settings_payloads.h"

#include "module/requests/request_members.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace Tavin {

using namespace requests;

namespace {

// The outer member name shared by all six LoggedEvent calls; the event kinds differ only in their
// inner names.
constexpr char16_t kEventsToLog[] = u"what_events_to_log";

// A text member mapped to its number by `table` (compared exactly), as VT_I4.
bool NamedNumberMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                       const char16_t* missing,
                       std::initializer_list<std::pair<std::u16string_view, std::int32_t>> table) {
  return GetMember(
      payload.m_parsed, out,
      [&]() -> std::optional<std::int32_t> {
        const auto text = StringMember(payload, name, function, missing);
        if (!text) return std::nullopt;
        // A text not in the table gives nothing without a log; only a missing member is logged.
        // Example: "stealth" gives 3, while "Stealth" gives nothing because the comparison is
        // exact.
        return NumberFor(*text, table);
      },
      WriteI4);
}

// One event kind of the object "what_events_to_log".
bool LoggedEvent(Request& payload, VARIANT* out, const char16_t* inner, const char16_t* function) {
  // A missing "what_events_to_log" or missing inner kind is logged with its own name; a boolean
  // that is found is written as VT_BOOL.
  return GetMember(payload.m_parsed, out, [&] { return InnerBoolMember(payload, kEventsToLog, inner, function); },
                   WriteBool);
}

}  // namespace

bool CSetStatePayload::GetFWState(VARIANT* out) {
  // Unlike the program payload's on/off member, the state is written as VT_BOOL rather than VT_I4,
  // so "OFF" writes VARIANT_FALSE.
  return GetMember(m_parsed, out, [&] { return OnOffMember(*this, u"state", u"Tavin::CSetStatePayload::GetFWState"); },
                   WriteBool);
}

bool CSetStatePayload::GetReEnableTime(VARIANT* out) {
  return GetIntMember(*this, out, u"reenable", u"Tavin::CSetStatePayload::GetReEnableTime");
}

bool CSecLevelPayload::GetSecurityLevel(VARIANT* out) {
  // The missing text here names the member itself instead of using the default %s text.
  return NamedNumberMember(*this, out, u"traffic_controller", u"Tavin::CSecLevelPayload::GetSecurityLevel",
                           u"Attribute traffic_controller not found in json.",
                           {{u"smart_access", 1}, {u"monitored_access", 2}, {u"stealth", 3}, {u"lockdown", 4}});
}

bool CSmartAdvicePayload::GetShowSmartSetting(VARIANT* out) {
  // Each smart-advice getter passes a missing text that already names its own member.
  return GetBoolMember(*this, out, u"enable_smart_advice", u"Tavin::CSmartAdvicePayload::GetShowSmartSetting",
                       u"enable_smart_advice not found in JSON");
}
bool CSmartAdvicePayload::GetAutomaticSmartSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"automatic_smart_advice",
                       u"Tavin::CSmartAdvicePayload::GetAutomaticSmartSetting",
                       u"automatic_smart_advice not found in JSON");
}
bool CSmartAdvicePayload::GetEnableProtSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"enable_protection_at_startup",
                       u"Tavin::CSmartAdvicePayload::GetEnableProtSetting",
                       u"enable_protection_at_startup not found in JSON");
}
bool CSmartAdvicePayload::GetICMPAllowedSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"allow_icmp_ping", u"Tavin::CSmartAdvicePayload::GetICMPAllowedSetting",
                       u"allow_icmp_ping not found in JSON");
}
bool CSmartAdvicePayload::GetEnableUDPSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"enable_udp_tracking", u"Tavin::CSmartAdvicePayload::GetEnableUDPSetting",
                       u"enable_udp_tracking not found in JSON");
}

// log_events and dont_log_events_on_ports are top-level booleans, unlike the six kinds read from
// "what_events_to_log".
bool CHistoryPayload::GetLogEventSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"log_events", u"Tavin::CHistoryPayload::GetLogEventSetting");
}
bool CHistoryPayload::GetBlockedProgramSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"blocked_programs", u"Tavin::CHistoryPayload::GetBlockedProgramSetting");
}
bool CHistoryPayload::GetICMPPingSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"icmp_pings", u"Tavin::CHistoryPayload::GetICMPPingSetting");
}
bool CHistoryPayload::GetBannedIpsSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"banned_ips", u"Tavin::CHistoryPayload::GetBannedIpsSetting");
}
bool CHistoryPayload::GetSystemServicePortsSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"system_service_ports", u"Tavin::CHistoryPayload::GetSystemServicePortsSetting");
}
bool CHistoryPayload::GetIntrusionDetectionSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"intrusion_detection", u"Tavin::CHistoryPayload::GetIntrusionDetectionSetting");
}
bool CHistoryPayload::GetUnknownEventsSetting(VARIANT* out) {
  return LoggedEvent(*this, out, u"unknown_events", u"Tavin::CHistoryPayload::GetUnknownEventsSetting");
}
bool CHistoryPayload::GetDontLogEventsonPorts(VARIANT* out) {
  return GetBoolMember(*this, out, u"dont_log_events_on_ports", u"Tavin::CHistoryPayload::GetDontLogEventsonPorts");
}
bool CHistoryPayload::GetWhatPortsNotToLog(VARIANT* out) {
  // The port list is written as the text it is; nothing here splits it into ports.
  return GetStringMember(*this, out, u"what_ports_not_to_log", u"Tavin::CHistoryPayload::GetWhatPortsNotToLog");
}

bool CSetIntrusionDetectionPayload::GetIntrusionDetectionSetting(VARIANT* out) {
  // This is the top-level "enable_intrusion_detection" member, separate from the history kind
  // "intrusion_detection" inside "what_events_to_log".
  return GetBoolMember(*this, out, u"enable_intrusion_detection",
                       u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetectionSetting");
}

bool CSetIntrusionDetectionPayload::GetIntrusionDetecetionLevel(VARIANT* out) {
  // Uses the default not-found text. These values start at 0, while the security levels start at
  // 1.
  return NamedNumberMember(*this, out, u"intrusion_detection_level",
                           u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetecetionLevel", kNotFoundInJson,
                           {{u"basic", 0}, {u"medium", 1}, {u"high", 2}});
}

}  // namespace Tavin
