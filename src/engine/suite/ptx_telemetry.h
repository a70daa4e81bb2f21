// CPtxTelemetry: the firewall's usage counters for the suite's telemetry. The Application
// Events thread counts each reputation check of a connection by its direction, outcome
// and whether the program is a web browser.
#pragma once

#include "shared/base/critical_section.h"

#include <windows.h>

#include <map>
#include <string>

class CPtxTelemetry {
 public:
  // The counter's name.
  static constexpr char16_t kValidateConnection[] = u"firewall_validate_connection";

  // One count of "firewall_validate_connection" under "INBOUND"/"OUTBOUND",
  // "BLOCKED"/"ALLOWED" and "BROWSER" with the browser's file name, or "NON_BROWSER".
  void ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path);
  // The counts so far, by their dimensions joined with "|".
  std::map<std::u16string, ULONG> ValidateConnectionCounts();

 private:
  Fennrock::CCriticalSection m_lock;
  std::map<std::u16string, ULONG> m_validateConnection;  // guarded by m_lock
};
