#include "engine/suite/ptx_telemetry.h"

#include "reputation/solvique.h"
#include "shared/registry/ptx_product_key.h"

#include <shlwapi.h>
#include <win32/text/casefold.h>

namespace {

// The web browsers the counters tell apart, by file name.
constexpr const char16_t* kBrowsers[] = {u"chrome.exe", u"firefox.exe", u"iexplore.exe", u"msedge.exe", u"opera.exe"};

}  // namespace

CPtxTelemetry::CPtxTelemetry() : m_lastSent(SolviqueNow()) {
  DWORD interval = 0;
  DWORD size = sizeof interval;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"FirewallTelemetryInterval", RRF_RT_REG_DWORD, nullptr,
                   &interval, &size) == ERROR_SUCCESS) {
    m_interval = interval;
  }
}

void CPtxTelemetry::ReportValidateConnection(BOOL inbound, BOOL blocked, const std::u16string& path) {
  const std::u16string name = std::u16string(PathFindFileNameW(path.c_str()));
  std::u16string browser = u"NON_BROWSER";
  for (const char16_t* known : kBrowsers) {
    if (plat::EqualsNoCase(name, known)) browser = std::u16string(u"BROWSER|") + known;
  }
  const std::u16string key = std::u16string(inbound ? u"INBOUND" : u"OUTBOUND") + u"|" +
                             (blocked ? u"BLOCKED" : u"ALLOWED") + u"|" + browser;
  Fennrock::CSectionLock guard(m_lock.Get());
  ULONG& count = m_validateConnection[key];
  if (count != 0xFFFFFFFF) ++count;
}

std::map<std::u16string, ULONG> CPtxTelemetry::ValidateConnectionCounts() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_validateConnection;
}

void CPtxTelemetry::ReportBlocked(ULONG count) {
  const LONGLONG now = SolviqueNow();
  Fennrock::CSectionLock guard(m_lock.Get());
  m_blocked = count > 0xFFFFFFFF - m_blocked ? 0xFFFFFFFF : m_blocked + count;
  if (now - m_lastSent < m_interval) return;
  m_lastSentBlocked = m_blocked;
  m_blocked = 0;
  m_lastSent = now;
}

ULONG CPtxTelemetry::BlockedCount() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_blocked;
}

ULONG CPtxTelemetry::LastSentBlocked() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_lastSentBlocked;
}
