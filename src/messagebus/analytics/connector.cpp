/*
 * Chooses and drives the transport through which the SDK connector sends analytics records.
 * connect picks a transport under a process-wide lock: the override list first, then the defaults,
 * falling back to a fresh null transport, so connect always leaves a transport set. send adds the
 * caller and transport fields to each record before handing it on, and disconnect closes and drops
 * the transport.
 */
#include "messagebus/analytics/connector.h"

#include "messagebus/analytics/analytics_text.h"
#include "shared/util/common_replacements.h"

#include <mutex>

namespace Tavin::Analytics {
namespace {

TransportList g_overrideTransports;  // guarded by SelectionLock()
TransportList g_defaultTransports{std::make_shared<CLegacyTransport>(), std::make_shared<CNullTransport>()};

std::mutex& SelectionLock() {
  static std::mutex lock;
  return lock;
}

// Returns the first transport whose open succeeds. Each one that fails is closed before the next
// is tried, and an empty list gives null.
std::shared_ptr<internal::CBaseTransport> FirstThatOpens(const TransportList& list) {
  for (const auto& transport : list) {
    if (transport->open()) return transport;
    transport->close();
  }
  return nullptr;
}

}  // namespace

const TransportList& DefaultTransports() { return g_defaultTransports; }

// Takes effect at the next connect; a connector already connected keeps its transport.
void SetOverrideTransports(TransportList transports) {
  std::lock_guard guard(SelectionLock());
  g_overrideTransports = std::move(transports);
}

bool CSDKConnector::connect() {
  // The old transport is released before selection without being closed, unlike in disconnect.
  m_transport.reset();
  m_transport = selectTransport();
  return m_transport != nullptr;
}

bool CSDKConnector::send(internal::CTracker::_Impl& record) {
  if (!m_transport) return false;
  addSdkFields(record);
  return m_transport->send(record);
}

void CSDKConnector::disconnect() {
  if (m_transport) m_transport->close();
  m_transport.reset();
}

std::shared_ptr<internal::CBaseTransport> CSDKConnector::selectTransport() {
  std::lock_guard guard(SelectionLock());
  if (auto transport = FirstThatOpens(g_overrideTransports)) return transport;
  if (auto transport = FirstThatOpens(g_defaultTransports)) return transport;
  return std::make_shared<CNullTransport>();
}

// After the App.Path substitution each backslash is doubled, so C:\App becomes C:\\App. The
// transport field is the name, " v", then the kind in decimal, so kind 2 ends in " v2".
void CSDKConnector::addSdkFields(internal::CTracker::_Impl& record) const {
  std::u16string caller = u"$(App.Path)";
  Fennrock::CommonReplacements().Replace(caller);
  ReplaceAll(caller, u"\\", u"\\\\", false);
  record.dimensions[u"__caller.name"] = caller;
  if (m_transport) {
    record.dimensions[u"__transport.name"] = m_transport->name() + u" v" + DecimalText(m_transport->kind());
  }
}

}  // namespace Tavin::Analytics
