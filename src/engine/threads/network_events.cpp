/*
 * Feeds the packet and program loggers from the firewall core's callbacks and runs the thread that
 * flushes them. Each Add path hands a record to its logger, or first converts a core event into a
 * BlockedAppEntry, and then signals the wake event. Proc waits on the stop and wake events, with a
 * timeout only while either logger tracks something. After the engine's start delay it flushes
 * packets, then programs, and counts the packets written.
 */
#include "engine/threads/network_events.h"

#include "engine/suite/statistic_counter.h"
#include "shared/base/init_com.h"
#include "shared/os/os_queries.h"

#include <winsock2.h>

#include <cstring>

BOOL CPtxNetworkEvents::AddTrafficEvent(const FireCoreTrafficEvent& record) {
  if (!IsRunning()) return FALSE;
  m_packets.Add(record);
  // The result is SetEvent's; the record is already stored even if signalling fails.
  return SetEvent(WakeEvent());
}

BOOL CPtxNetworkEvents::AddBlockedApplication(HvxFire::IEventLog* event, BOOL extra) {
  if (event == nullptr) return FALSE;
  BlockedAppEntry entry;
  entry.path = CFireCore::GetEventProcessPath(event);
  entry.processId = event->GetProcessId();
  entry.direction = event->GetDirection();
  const ULONGLONG* time = event->GetTime();
  // A missing time is stored as 0.
  entry.time = time != nullptr ? *time : 0;
  entry.protocol = event->GetProtocol();
  // The remote side: the destination of an outbound block, the source of an inbound one.
  const bool inbound = entry.direction == FW_DIRECTION_INBOUND;
  entry.port = inbound ? event->GetSourcePort() : event->GetDestinationPort();
  if (const FireAddress* remote = inbound ? event->GetSource() : event->GetDestination()) entry.address = *remote;
  // With no hash, the zeroed hash stays and becomes part of the logger's key.
  if (const BYTE* md5 = event->GetMd5()) std::memcpy(entry.hash.data(), md5, entry.hash.size());
  entry.processChanged = extra;
  // `extra` is narrowed to 1 or 0, the same value as processChanged.
  return AddBlocked(entry, extra ? 1 : 0);
}

BOOL CPtxNetworkEvents::AddBlockedApplication(const CHvxAppEvent& appEvent) {
  BlockedAppEntry entry;
  entry.path = appEvent.path;
  entry.processId = appEvent.pid;
  entry.direction = appEvent.inbound ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND;
  entry.time = GetSystemTimeAsFileTime64();
  entry.protocol = appEvent.protocol;
  // Converted to network order, to match how BlockedAppEntry keeps its port.
  entry.port = htons(appEvent.remotePort);
  entry.address = appEvent.remoteAddress;
  entry.hash = appEvent.md5;
  // This path never marks the process as changed.
  return AddBlocked(entry, 0);
}

BOOL CPtxNetworkEvents::AddBlocked(const BlockedAppEntry& entry, DWORD extra) {
  if (!IsRunning()) return FALSE;
  m_applications.Add(entry, extra);
  return SetEvent(WakeEvent());
}

void CPtxNetworkEvents::Proc() {
  CInitCom com;
  const HANDLE handles[] = {StopEvent(), WakeEvent()};
  while (IsRunning()) {
    const BOOL tracking = m_packets.IsTracking() || m_applications.IsTracking();
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, tracking ? kTrackingWakeMs : INFINITE);
    // Index 0 is the stop event; that, or a failed wait, ends the loop.
    if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) break;
    // Before the delay, data stays in the loggers, so the thread keeps waking every 2 seconds
    // while anything is tracked.
    if (!m_host.IsStartDelayOver()) continue;
    const DWORD written = m_packets.Flush();
    if (written != 0) {
      InboundConnectionBlockedCounter().Add(written);
      InboundConnectionBlockedCounter().Submit(written);
    }
    m_applications.Flush();
  }
  // Runs once the loop ends, whatever ended it.
  m_host.ResetLogEventHandlers();
}
