/*
 * Maps core numbers and uids to the names the log lines print, mostly by expanding the X-macro
 * lists of the values into switch cases.
 */
#include "firecore/fire_names.h"

#include "shared/util/hex_bytes.h"

#include <hvxfire/hvxfire.h>

#include <utility>

const WCHAR* DecisionReasonName(DWORD reason) {
  switch (reason) {
// Each list entry becomes a case that returns the prefix pasted to the stringized name, e.g.
// X(IDS, 32) gives case 32 returning PTXP_RULE_MADE_DECISION_BY_IDS.
#define PTXP_DECISION_REASON_NAME(name, value) \
  case value:                                  \
    return u"PTXP_RULE_MADE_DECISION_BY_" #name;
    PTXP_DECISION_REASONS(PTXP_DECISION_REASON_NAME)
#undef PTXP_DECISION_REASON_NAME
    default:
      return u"UNKNOWN DECISION";
  }
}

const WCHAR* FireCoreEventName(REFGUID uid) {
  // The event uids are not integer constants and cannot be switch cases, so a small table searched
  // in order is used instead.
  static const std::pair<const GUID*, const WCHAR*> kNames[] = {
      {&GUID_FIRECORE_EVENT_ENDPOINT_OPENED, u"GUID_FIRECORE_EVENT_ENDPOINT_OPENED"},
      {&GUID_FIRECORE_EVENT_ENDPOINT_CLOSED, u"GUID_FIRECORE_EVENT_ENDPOINT_CLOSED"},
      {&GUID_FIRECORE_EVENT_CONNECTION_OPENED, u"GUID_FIRECORE_EVENT_CONNECTION_OPENED"},
      {&GUID_FIRECORE_EVENT_CONNECTION_CLOSED, u"GUID_FIRECORE_EVENT_CONNECTION_CLOSED"},
      {&GUID_FIRECORE_EVENT_PROCESS_CREATED, u"GUID_FIRECORE_EVENT_PROCESS_CREATED"},
      {&GUID_FIRECORE_EVENT_PROCESS_TERMINATED, u"GUID_FIRECORE_EVENT_PROCESS_TERMINATED"},
  };
  for (const auto& [known, name] : kNames)
    if (IsEqualGUID(*known, uid)) return name;
  return nullptr;
}

const WCHAR* FireActionName(DWORD action) {
  switch (action) {
#define FIRE_ACTION_NAME(name, value) \
  case value:                         \
    return u"" #name;
    HVXFIRE_ACTIONS(FIRE_ACTION_NAME)
#undef FIRE_ACTION_NAME
    default:
      return u"FW_ACTION_INVALID";
  }
}

const WCHAR* FireLogTypeName(DWORD logType) {
  switch (logType) {
#define FIRE_LOG_TYPE_NAME(name, value) \
  case value:                           \
    return u"" #name;
    HVXFIRE_LOG_EVENT_TYPES(FIRE_LOG_TYPE_NAME)
#undef FIRE_LOG_TYPE_NAME
    default:
      return u"FW_LOG_EVENT_TYPE_INVALID";
  }
}

std::u16string ProtocolName(BYTE protocol) {
  switch (protocol) {
    case 1:
      return u"ICMP";
    case 6:
      return u"TCP";
    case 17:
      return u"UDP";
    default:
      // Unnamed protocols print in decimal, e.g. 58 becomes "58".
      return plat::FormatW(u"%u", protocol);
  }
}

std::u16string BytesToHexString(const BYTE* bytes, std::size_t length) { return HexText(bytes, length); }
