/*
 * Builds one firewall status-change event per object, storing a null trigger as empty. A report
 * appends a copy to a process-wide list under a mutex, and Sent returns a copy of that list,
 * oldest first.
 */
#include "engine/suite/data_analytics.h"

#include <mutex>

namespace {

std::mutex g_sentLock;
std::vector<GADataAnalytics::Event> g_sent;  // guarded by g_sentLock

}  // namespace

GADataAnalytics::GADataAnalytics(BOOL started, LPCWSTR trigger)
    : m_event{u"qvo_firewall_status_change", u"QVO_Firewall", u"qvo_firewall_enable_disable",
              trigger != nullptr ? trigger : u"", started ? u"started" : u"stopped"} {}

HRESULT GADataAnalytics::ReportTelemetryDataAnalytics() {
  std::lock_guard guard(g_sentLock);
  g_sent.push_back(m_event);
  return S_OK;
}

std::vector<GADataAnalytics::Event> GADataAnalytics::Sent() {
  std::lock_guard guard(g_sentLock);
  return g_sent;
}
