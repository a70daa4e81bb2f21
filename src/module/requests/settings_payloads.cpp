#include "module/requests/settings_payloads.h"

#include "module/requests/request_members.h"

#include <optional>
#include <string_view>

namespace Tavin {

using namespace requests;

bool CSetStatePayload::GetFWState(VARIANT* out) {
  return GetMember(m_parsed, out, [&] { return OnOffMember(*this, u"state", u"Tavin::CSetStatePayload::GetFWState"); },
                   WriteBool);
}

bool CSetStatePayload::GetReEnableTime(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return IntMember(*this, u"reenable", u"Tavin::CSetStatePayload::GetReEnableTime"); },
      WriteI4);
}

bool CSecLevelPayload::GetSecurityLevel(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&]() -> std::optional<std::int32_t> {
        const auto text = StringMember(*this, u"traffic_controller", u"Tavin::CSecLevelPayload::GetSecurityLevel",
                                       u"Attribute traffic_controller not found in json.");
        if (!text) return std::nullopt;
        return NumberFor(*text, {{u"smart_access", 1}, {u"monitored_access", 2}, {u"stealth", 3}, {u"lockdown", 4}});
      },
      WriteI4);
}

namespace {

bool SmartAdvice(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                 const char16_t* missing) {
  return GetMember(payload.m_parsed, out, [&] { return BoolMember(payload, name, function, missing); }, WriteBool);
}

}  // namespace

bool CSmartAdvicePayload::GetShowSmartSetting(VARIANT* out) {
  return SmartAdvice(*this, out, u"enable_smart_advice", u"Tavin::CSmartAdvicePayload::GetShowSmartSetting",
                     u"enable_smart_advice not found in JSON");
}
bool CSmartAdvicePayload::GetAutomaticSmartSetting(VARIANT* out) {
  return SmartAdvice(*this, out, u"automatic_smart_advice", u"Tavin::CSmartAdvicePayload::GetAutomaticSmartSetting",
                     u"automatic_smart_advice not found in JSON");
}
bool CSmartAdvicePayload::GetEnableProtSetting(VARIANT* out) {
  return SmartAdvice(*this, out, u"enable_protection_at_startup",
                     u"Tavin::CSmartAdvicePayload::GetEnableProtSetting",
                     u"enable_protection_at_startup not found in JSON");
}
bool CSmartAdvicePayload::GetICMPAllowedSetting(VARIANT* out) {
  return SmartAdvice(*this, out, u"allow_icmp_ping", u"Tavin::CSmartAdvicePayload::GetICMPAllowedSetting",
                     u"allow_icmp_ping not found in JSON");
}
bool CSmartAdvicePayload::GetEnableUDPSetting(VARIANT* out) {
  return SmartAdvice(*this, out, u"enable_udp_tracking", u"Tavin::CSmartAdvicePayload::GetEnableUDPSetting",
                     u"enable_udp_tracking not found in JSON");
}

namespace {

constexpr char16_t kEventsToLog[] = u"what_events_to_log";

bool LoggedEvent(Request& payload, VARIANT* out, const char16_t* inner, const char16_t* function) {
  return GetMember(payload.m_parsed, out, [&] { return InnerBoolMember(payload, kEventsToLog, inner, function); },
                   WriteBool);
}

}  // namespace

bool CHistoryPayload::GetLogEventSetting(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return BoolMember(*this, u"log_events", u"Tavin::CHistoryPayload::GetLogEventSetting"); },
      WriteBool);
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
  return GetMember(
      m_parsed, out,
      [&] { return BoolMember(*this, u"dont_log_events_on_ports", u"Tavin::CHistoryPayload::GetDontLogEventsonPorts"); },
      WriteBool);
}
bool CHistoryPayload::GetWhatPortsNotToLog(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"what_ports_not_to_log", u"Tavin::CHistoryPayload::GetWhatPortsNotToLog"); },
      WriteBstr);
}

bool CSetIntrusionDetectionPayload::GetIntrusionDetectionSetting(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return BoolMember(*this, u"enable_intrusion_detection",
                          u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetectionSetting");
      },
      WriteBool);
}

bool CSetIntrusionDetectionPayload::GetIntrusionDetecetionLevel(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&]() -> std::optional<std::int32_t> {
        const auto text = StringMember(*this, u"intrusion_detection_level",
                                       u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetecetionLevel");
        if (!text) return std::nullopt;
        return NumberFor(*text, {{u"basic", 0}, {u"medium", 1}, {u"high", 2}});
      },
      WriteI4);
}

}  // namespace Tavin
