// CPtxTelemetry: the firewall's telemetry events. The packet logger sums the blocked
// packets it wrote and sends them as "firewall_blocked" at most once per interval (7200 s,
// or HKLM "SOFTWARE\Halvex\PTX" "FirewallTelemetryInterval", at least 3600 s); the
// Application Events work items send "firewall_validate_connection" for every
// reputation-checked connection, naming the browser that made it. Times are the platform
// clock's.
#pragma once

#include "shared/base/critical_section.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CPtxTelemetry {
 public:
  static constexpr ULONG kDefaultInterval = 7200;
  static constexpr ULONG kMinimumInterval = 3600;

  CPtxTelemetry();

  // Adds `count` (saturating at 4294967295); sends the sum once the interval has passed
  // since the last send.
  void ReportBlocked(ULONG count);
  // One event per call, no rate limit.
  void ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path);
  // Sends the event `name` with the pairs as its dimensions, in order; the send's result.
  bool sendTelemetryCounter(const std::u16string& name,
                            const std::vector<std::pair<std::u16string, std::u16string>>& pairs);

  // The blocked count not yet sent, and the interval in use.
  ULONG BlockedCount();
  ULONG Interval() const { return m_interval; }
  // The browser reported for a program path; empty when it is no browser.
  std::u16string BrowserOf(const std::u16string& path) const;

 private:
  std::map<std::u16string, std::u16string> m_browsers;  // upper-case file name to reported name
  ULONG m_interval = kDefaultInterval;
  Fennrock::CCriticalSection m_lock;
  std::int64_t m_lastSent = 0;  // guarded by m_lock
  ULONG m_blocked = 0;          // guarded by m_lock
};
