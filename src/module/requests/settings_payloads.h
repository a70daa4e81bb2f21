// The payloads of the requests that change the firewall's state and settings: each class
// parses its text once; each getter reads one member, checks and converts it and writes it
// into the handler's VARIANT (false, `out` untouched unless said, when it cannot).
#pragma once

#include "module/requests/request.h"

#include <oleauto.h>

namespace Tavin {

// "Core.Firewall.SetState".
class CSetStatePayload : public Request {
 public:
  explicit CSetStatePayload(const std::u16string& payload) : Request(payload) {}
  // "state": "on" or "off", in any case, as VT_BOOL; any other text is refused and logged.
  bool GetFWState(VARIANT* out);
  // "reenable", an integer, as VT_I4.
  bool GetReEnableTime(VARIANT* out);
};

// "Core.Firewall.UpdateTrafficController".
class CSecLevelPayload : public Request {
 public:
  explicit CSecLevelPayload(const std::u16string& payload) : Request(payload) {}
  // "traffic_controller": "smart_access" 1, "monitored_access" 2, "stealth" 3, "lockdown" 4.
  bool GetSecurityLevel(VARIANT* out);
};

// "Core.Firewall.UpdateSmartAdvice": five booleans, VT_BOOL each.
class CSmartAdvicePayload : public Request {
 public:
  explicit CSmartAdvicePayload(const std::u16string& payload) : Request(payload) {}
  bool GetShowSmartSetting(VARIANT* out);
  bool GetAutomaticSmartSetting(VARIANT* out);
  bool GetEnableProtSetting(VARIANT* out);
  bool GetICMPAllowedSetting(VARIANT* out);
  bool GetEnableUDPSetting(VARIANT* out);
};

// "Core.Firewall.SetHistory"; the event kinds are members of the object "what_events_to_log".
class CHistoryPayload : public Request {
 public:
  explicit CHistoryPayload(const std::u16string& payload) : Request(payload) {}
  bool GetLogEventSetting(VARIANT* out);
  bool GetBlockedProgramSetting(VARIANT* out);
  bool GetICMPPingSetting(VARIANT* out);
  bool GetBannedIpsSetting(VARIANT* out);
  bool GetSystemServicePortsSetting(VARIANT* out);
  bool GetIntrusionDetectionSetting(VARIANT* out);
  bool GetUnknownEventsSetting(VARIANT* out);
  bool GetDontLogEventsonPorts(VARIANT* out);
  // "what_ports_not_to_log", a string, as VT_BSTR.
  bool GetWhatPortsNotToLog(VARIANT* out);
};

// "Core.Firewall.SetIntrusionDetection".
class CSetIntrusionDetectionPayload : public Request {
 public:
  explicit CSetIntrusionDetectionPayload(const std::u16string& payload) : Request(payload) {}
  bool GetIntrusionDetectionSetting(VARIANT* out);
  // "intrusion_detection_level": "basic" 0, "medium" 1, "high" 2.
  bool GetIntrusionDetecetionLevel(VARIANT* out);
};

}  // namespace Tavin
