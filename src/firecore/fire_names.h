// The texts the bridge's log lines use: decision reasons, the core's own event uids,
// protocols and byte strings.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Why the firewall decided on a packet (PTXP_RULE_MADE_DECISION_BY_ values).
#define PTXP_DECISION_REASONS(X) \
  X(SECURITY_LEVEL, 1)           \
  X(FEATURES_SETTINGS, 2)        \
  X(APPLICATION_RULE, 3)         \
  X(IP_RULE, 4)                  \
  X(PORT_RULE, 5)                \
  X(TEMP_PORT_RULE, 6)           \
  X(UNSOLICITED_DATA, 7)         \
  X(MODULES_RULE, 8)             \
  X(IPv6_RULE, 16)               \
  X(IDS, 32)

#define PTXP_DECISION_REASON_CONSTANT(name, value) inline constexpr DWORD PTXP_RULE_MADE_DECISION_BY_##name = value;
PTXP_DECISION_REASONS(PTXP_DECISION_REASON_CONSTANT)
#undef PTXP_DECISION_REASON_CONSTANT

// "PTXP_RULE_MADE_DECISION_BY_IDS" for 32 and so on; "UNKNOWN DECISION" for another value.
const WCHAR* DecisionReasonName(DWORD reason);

// "GUID_FIRECORE_EVENT_CONNECTION_OPENED" and the other names of the uids of the events that
// no rule caused; null for any other uid.
const WCHAR* FireCoreEventName(REFGUID uid);

// "FW_ACTION_ALLOW" and the other names of the core's actions; "FW_ACTION_INVALID" for a
// value it does not define.
const WCHAR* FireActionName(DWORD action);
// "FW_LOG_EVENT_TYPE_TRAFFIC" and the others; "FW_LOG_EVENT_TYPE_INVALID" for another value.
const WCHAR* FireLogTypeName(DWORD logType);

// "ICMP" for 1, "TCP" for 6, "UDP" for 17, else the number in decimal.
std::u16string ProtocolName(BYTE protocol);

// Two upper-case hexadecimal digits per byte.
std::u16string BytesToHexString(const BYTE* bytes, std::size_t length);
