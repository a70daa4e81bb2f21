/*
 * Builds the history-logging refresh answer from the bag: one top-level flag, six event flags
 * gathered into a nested JSON object, a do-not-log-on-ports flag and the ports text.
 * ExtractLogEventsSettings fixes the order and calls the per-value extractors. Each extractor
 * reads one kHistory entry through FlagRead or TextRead, so the failure is already logged when it
 * returns false.
 */
#include "module/responses/bag_values.h"
#include "module/responses/refresh_responses.h"

namespace Tavin {

using namespace responses;

namespace {

// The history settings' values, each read by an operation of its own.
enum HistoryValue {
  kLogEvents,
  kBlockedPrograms,
  kIcmpPings,
  kBannedIps,
  kSystemPorts,
  kIntrusions,
  kUnknownPorts,
  kDoNotLog,
  kPortsNotToLog,
};
// Indexed by HistoryValue, so the entries must stay in the enum's order. Each entry pairs a bag
// name with the function and message logged when that read fails.
constexpr BagValue kHistory[] = {
    {u"bEnable",
     u"Tavin::CRefreshHistoryResponse::ExtractLogEventsSettings",
     u"GetPropertyByName failed for bEnable atribute: hr 0x%x"},
    {u"bBlockedProgs",
     u"Tavin::CRefreshHistoryResponse::ExtractBlockedProgramsSetting",
     u"GetPropertyByName failed for bBlockedProgs atribute: hr 0x%x"},
    {u"bIcmpPings",
     u"Tavin::CRefreshHistoryResponse::ExtractICMPPingsSetting",
     u"GetPropertyByName failed for bIcmpPings atribute: hr 0x%x"},
    {u"bBannedIpAddActivity",
     u"Tavin::CRefreshHistoryResponse::ExtractBannedIPSetting",
     u"GetPropertyByName failed for bBannedIpAddActivity atribute: hr 0x%x"},
    {u"bSystemPortEvents",
     u"Tavin::CRefreshHistoryResponse::ExtractSSPortsSetting",
     u"GetPropertyByName failed for bSystemPortEvents atribute: hr 0x%x"},
    {u"bIdsEvents",
     u"Tavin::CRefreshHistoryResponse::ExtractIntrusionSetting",
     u"GetPropertyByName failed for bIdsEvents atribute: hr 0x%x"},
    {u"bUnknownPortEvents",
     u"Tavin::CRefreshHistoryResponse::ExtractUnknownPortsSettings",
     u"GetPropertyByName failed for bUnknownPortEvents atribute: hr 0x%x"},
    {u"bDoNotLogOnPort",
     u"Tavin::CRefreshHistoryResponse::ExtractDoNotLogEventSetting",
     u"GetPropertyByName failed for bDoNotLogOnPort atribute: hr 0x%x"},
    {u"sPort",
     u"Tavin::CRefreshHistoryResponse::ExtractPortsNotToLogSetting",
     u"GetPropertyByName failed for sPort atribute: hr 0x%x"},
};

}  // namespace

bool CRefreshHistoryResponse::ExtractLogEventsSettings(VARIANT* bag) {
  bool flag = false;
  if (!FlagRead(bag, kHistory[kLogEvents], flag)) return false;
  setBool(u"log_events", flag);

  using Extract = bool (CRefreshHistoryResponse::*)(VARIANT*, bool&);
  // The six event extractors, each with the member it fills in the nested object, read in this
  // order.
  static constexpr std::pair<Extract, const char16_t*> kEvents[] = {
      {&CRefreshHistoryResponse::ExtractBlockedProgramsSetting, u"blocked_programs"},
      {&CRefreshHistoryResponse::ExtractICMPPingsSetting, u"icmp_pings"},
      {&CRefreshHistoryResponse::ExtractBannedIPSetting, u"banned_ips"},
      {&CRefreshHistoryResponse::ExtractSSPortsSetting, u"system_service_ports"},
      {&CRefreshHistoryResponse::ExtractIntrusionSetting, u"intrusion_detection"},
      {&CRefreshHistoryResponse::ExtractUnknownPortsSettings, u"unknown_events"},
  };
  // The nested object is set on the response only after all six flags are read. A failure inside
  // the loop therefore leaves "what_events_to_log" absent, while "log_events" stays set.
  JSONParser events;
  for (const auto& [extract, member] : kEvents) {
    // One flag variable is reused; each extractor overwrites it before it is stored.
    if (!(this->*extract)(bag, flag)) return false;
    events.setBool(member, flag);
  }
  setJSON(u"what_events_to_log", events.serialize());

  // Reached only when every event flag was read. A failure here or in the ports read leaves the
  // earlier members and the nested object in place.
  if (!ExtractDoNotLogEventSetting(bag, flag)) return false;
  setBool(u"dont_log_events_on_ports", flag);
  std::u16string ports;
  if (!ExtractPortsNotToLogSetting(bag, ports)) return false;
  setString(u"what_ports_not_to_log", ports);
  return true;
}

// Each extractor is a one-line read of its own kHistory entry. The flag is left unchanged when the
// read fails.
bool CRefreshHistoryResponse::ExtractBlockedProgramsSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kBlockedPrograms], flag);
}
bool CRefreshHistoryResponse::ExtractICMPPingsSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kIcmpPings], flag);
}
bool CRefreshHistoryResponse::ExtractBannedIPSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kBannedIps], flag);
}
bool CRefreshHistoryResponse::ExtractSSPortsSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kSystemPorts], flag);
}
bool CRefreshHistoryResponse::ExtractIntrusionSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kIntrusions], flag);
}
bool CRefreshHistoryResponse::ExtractUnknownPortsSettings(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kUnknownPorts], flag);
}
bool CRefreshHistoryResponse::ExtractDoNotLogEventSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kHistory[kDoNotLog], flag);
}
// The ports come back as text. A value that does not convert to text gives empty ports, not a
// failure.
bool CRefreshHistoryResponse::ExtractPortsNotToLogSetting(VARIANT* bag, std::u16string& ports) {
  return TextRead(bag, kHistory[kPortsNotToLog], ports);
}

}  // namespace Tavin
