// The module's answers built from a property bag the settings facade filled: each class is
// a Response (a JSON document and the message name it goes under) whose fill operation
// reads its values from the bag and sets its members in order. A fill answers false at
// the first value it cannot read or map (logged at level 4 under the source "Responses"),
// leaving the members set so far; the handler then neither keeps nor publishes it.
//
// `bag` is the VT_DISPATCH VARIANT the handler gave the facade.
#pragma once

#include "uishim/json/response.h"

#include <oleauto.h>

#include <string>

namespace Tavin {

// {"traffic_controller": "smart_access" | "monitored_access" | "stealth" | "lockdown"}
// from the number "Level", 1 to 4.
class CRefreshTrafficControllerResponse : public Response {
 public:
  explicit CRefreshTrafficControllerResponse(const char16_t* name) : Response(name) {}
  bool GetSecurityLevel(VARIANT* bag);
};

// Five flags: "enable_smart_advice", "automatic_smart_advice",
// "enable_protection_at_startup", "allow_icmp_ping", "enable_udp_tracking".
class CRefreshSmartAdviceResponse : public Response {
 public:
  explicit CRefreshSmartAdviceResponse(const char16_t* name) : Response(name) {}
  bool ExtractSAEnableSettings(VARIANT* bag);
  bool ExtractAutoSASetting(VARIANT* bag, bool& flag);
  bool ExtractProtatStartupSetting(VARIANT* bag, bool& flag);
  bool ExtractAllowICMPSetting(VARIANT* bag, bool& flag);
  bool ExtractUDPTrackingSetting(VARIANT* bag, bool& flag);
};

// "log_events", the object "what_events_to_log" of six flags, "dont_log_events_on_ports"
// and the text "what_ports_not_to_log".
class CRefreshHistoryResponse : public Response {
 public:
  explicit CRefreshHistoryResponse(const char16_t* name) : Response(name) {}
  bool ExtractLogEventsSettings(VARIANT* bag);
  bool ExtractBlockedProgramsSetting(VARIANT* bag, bool& flag);
  bool ExtractICMPPingsSetting(VARIANT* bag, bool& flag);
  bool ExtractBannedIPSetting(VARIANT* bag, bool& flag);
  bool ExtractSSPortsSetting(VARIANT* bag, bool& flag);
  bool ExtractIntrusionSetting(VARIANT* bag, bool& flag);
  bool ExtractUnknownPortsSettings(VARIANT* bag, bool& flag);
  bool ExtractDoNotLogEventSetting(VARIANT* bag, bool& flag);
  bool ExtractPortsNotToLogSetting(VARIANT* bag, std::u16string& ports);
};

// "enable_intrusion_detection" and "intrusion_detection_level" ("basic", "medium",
// "high" from the number "iHipsLevel", 0 to 2).
class CRefreshIntrDetectionResponse : public Response {
 public:
  explicit CRefreshIntrDetectionResponse(const char16_t* name) : Response(name) {}
  bool ExtractEnableIDSettings(VARIANT* bag);
  bool ExtractIDLevelSettings(VARIANT* bag, std::u16string& level);
};

// {"default_restored": b}, set by its handler.
class CNotifyDefaultSettingsResponse : public Response {
 public:
  explicit CNotifyDefaultSettingsResponse(const char16_t* name) : Response(name) {}
};

}  // namespace Tavin
