// CPtxTelemetry: the firewall's usage counters for the suite's telemetry. The Application
// Events thread counts each reputation check of a connection by its direction, outcome
// and whether the program is a web browser; the packet logger counts the blocked packets
// it wrote, sent as "firewall_blocked" once per report interval (7200 s, or HKLM
// "SOFTWARE\Halvex\PTX" "FirewallTelemetryInterval"). This system has no telemetry
// channel: a send is the count kept as the last one sent.
#pragma once

#include "shared/base/critical_section.h"

#include <windows.h>

#include <map>
#include <string>

class CPtxTelemetry {
 public:
  CPtxTelemetry();

  // The counter's name.
  static constexpr char16_t kValidateConnection[] = u"firewall_validate_connection";

  // One count of "firewall_validate_connection" under "INBOUND"/"OUTBOUND",
  // "BLOCKED"/"ALLOWED" and "BROWSER" with the browser's file name, or "NON_BROWSER".
  void ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path);
  // The counts so far, by their dimensions joined with "|".
  std::map<std::u16string, ULONG> ValidateConnectionCounts();
  // Adds to the blocked-connection counter (saturating); sends it once the interval passed.
  void ReportBlocked(ULONG count);
  // The counter not yet sent, and what the last send carried.
  ULONG BlockedCount();
  ULONG LastSentBlocked();

 private:
  Fennrock::CCriticalSection m_lock;
  std::map<std::u16string, ULONG> m_validateConnection;  // guarded by m_lock
  LONGLONG m_interval = 7200;                             // seconds
  LONGLONG m_lastSent = 0;                                // guarded by m_lock
  ULONG m_blocked = 0;                                    // guarded by m_lock
  ULONG m_lastSentBlocked = 0;                            // guarded by m_lock
};
