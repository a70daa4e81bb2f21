// The core's notifications handed to the engine's threads and parts: application events,
// traffic to log, network changes, connections and the IP configuration.
#include "engine/core/ptx_core.h"

#include "engine/suite/traffic_stat.h"
#include "shared/net/port_name_resources.h"
#include "shared/util/text_utils.h"

namespace {

constexpr BYTE kTcp = 6;
constexpr BYTE kUdp = 17;
constexpr BYTE kIcmp = 1;

}  // namespace

// The event is only queued to m_appEvents here.
void CPTXCore::QueueAppEvent(CHvxAppEvent* appEvent) { m_appEvents.AddEvent(appEvent); }

void CPTXCore::OnTrafficEvent(const FireCoreTrafficEvent* trafficEvent) {
  // Null records, and those ShouldLogTrafficEvent rejects, are dropped.
  if (trafficEvent != nullptr && ShouldLogTrafficEvent(*trafficEvent)) m_networkEvents.AddTrafficEvent(*trafficEvent);
}

// Only schedules a refresh on the network monitor.
void CPTXCore::OnNetworkChanged() { m_networkMonitor.ScheduleRefresh(); }

void CPTXCore::OnConnectionTraffic(HvxFire::IEventLog* event) {
  CTrafficStat::GetInstance().AddConnection(event->GetConnectionId(), GetEventProcessPath(event));
}

void CPTXCore::OnEndpointTraffic(HvxFire::IEventLog* event) {
  CTrafficStat::GetInstance().UpdateConnection(event->GetConnectionId(), event->GetFirstByteCount(0, 0),
                                               event->GetSecondByteCount());
}

void CPTXCore::OnIpConfiguration(HvxFire::IIpConfigChanged* ipConfig) { m_networkInfo.LoadFromCore(ipConfig); }

// Appends copies and returns the full size of rules, including any entries it held before.
DWORD CPTXCore::CopyIpRules(std::vector<CPTXIPRule>& rules) {
  CSettingsGuard guard;
  const CPTXSettings& settings = *LockSettings(guard, TRUE);
  for (const auto& rule : settings.ipRules) rules.push_back(*rule);
  return static_cast<DWORD>(rules.size());
}

BOOL CPTXCore::ShouldLogTrafficEvent(const FireCoreTrafficEvent& record) {
  CSettingsGuard guard;
  const CPTXSettings& settings = *LockSettings(guard, TRUE);
  // Checks run in order. The firewall and logging must be on, then the per-reason and ICMP
  // switches apply. IPv6 destinations are dropped below version 600, and the port tests apply to
  // TCP and UDP only.
  if (!settings.GetEnableFirewall() || settings.enableLogging == 0) return FALSE;
  if (record.reason == 4 && settings.logBannedIp == 0) return FALSE;
  if (record.reason == 5 && settings.logSystemPorts == 0) return FALSE;
  if (record.reason == 32 && settings.logIds == 0) return FALSE;
  if (record.protocol == kIcmp && settings.logIcmp == 0) return FALSE;
  if (m_osVersion < 600 && record.destination.version == 6) return FALSE;
  // The record holds the port in network byte order.
  const DWORD port = static_cast<DWORD>(NetToHostShort(record.destinationPort));
  const bool tcpOrUdp = record.protocol == kTcp || record.protocol == kUdp;
  // With logUnknownPorts off, TCP and UDP ports that have no name resource are not logged.
  if (settings.logUnknownPorts == 0 && tcpOrUdp && !CPortNameResources::Instance().HasPortName(port)) return FALSE;
  if (settings.logIgnoredPorts != 0 && tcpOrUdp) {
    for (DWORD range : m_noLogPortRanges) {
      // Each range packs its first port in the high 16 bits and its last in the low 16 bits:
      // 0x00870089 covers ports 135 to 137.
      if (port >= (range >> 16) && port <= (range & 0xFFFF)) return FALSE;
    }
  }
  return TRUE;
}
