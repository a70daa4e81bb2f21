/*
 * Counts connection checks in a map guarded by a critical section, keyed by direction, outcome and
 * browser name.
 */
#include "engine/suite/ptx_telemetry.h"

#include <shlwapi.h>
#include <win32/text/casefold.h>

namespace {

// The web browsers the counters tell apart, by file name.
constexpr const char16_t* kBrowsers[] = {u"chrome.exe", u"firefox.exe", u"iexplore.exe", u"msedge.exe", u"opera.exe"};

}  // namespace

void CPtxTelemetry::ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path) {
  const std::u16string name = std::u16string(PathFindFileNameW(path.c_str()));
  std::u16string browser = u"NON_BROWSER";
  for (const char16_t* known : kBrowsers) {
    // Matched without regard to case, but the key uses the list's spelling: C:\x\Chrome.EXE,
    // outbound and allowed, counts under OUTBOUND|ALLOWED|BROWSER|chrome.exe.
    if (plat::EqualsNoCase(name, known)) browser = std::u16string(u"BROWSER|") + known;
  }
  const std::u16string key = std::u16string(inbound ? u"INBOUND" : u"OUTBOUND") + u"|" +
                             (blocked ? u"BLOCKED" : u"ALLOWED") + u"|" + browser;
  Fennrock::CSectionLock guard(m_lock.Get());
  ULONG& count = m_validateConnection[key];
  // Saturates at 0xFFFFFFFF instead of wrapping to 0; a new key starts at 0 and becomes 1.
  if (count != 0xFFFFFFFF) ++count;
}

std::map<std::u16string, ULONG> CPtxTelemetry::ValidateConnectionCounts() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_validateConnection;
}
