#include "engine/threads/network_events.h"

#include "shared/os/os_queries.h"

BOOL CPtxNetworkEvents::AddTrafficEvent(const FireCoreTrafficEvent& record) {
  if (!IsRunning()) return FALSE;
  {
    Fennrock::CSectionLock guard(DataLock());
    m_traffic.push_back(record);
  }
  SetEvent(WakeEvent());
  return TRUE;
}

BOOL CPtxNetworkEvents::AddBlockedApplication(HvxFire::IEventLog* event, const std::u16string& path,
                                              BOOL processChanged) {
  if (event == nullptr) return FALSE;
  BlockedAppEntry entry;
  entry.path = path;
  entry.processId = event->GetProcessId();
  entry.direction = event->GetDirection();
  const ULONGLONG* time = event->GetTime();
  entry.time = time != nullptr ? *time : 0;
  entry.processChanged = processChanged;
  return QueueBlockedApp(std::move(entry));
}

BOOL CPtxNetworkEvents::AddBlockedApplication(const CHvxAppEvent& appEvent) {
  BlockedAppEntry entry;
  entry.path = appEvent.path;
  entry.processId = appEvent.pid;
  entry.direction = appEvent.inbound ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND;
  entry.time = GetSystemTimeAsFileTime64();
  return QueueBlockedApp(std::move(entry));
}

BOOL CPtxNetworkEvents::QueueBlockedApp(BlockedAppEntry entry) {
  if (!IsRunning()) return FALSE;
  {
    Fennrock::CSectionLock guard(DataLock());
    m_blockedApps.push_back(std::move(entry));
  }
  SetEvent(WakeEvent());
  return TRUE;
}

std::deque<FireCoreTrafficEvent> CPtxNetworkEvents::QueuedTraffic() {
  Fennrock::CSectionLock guard(DataLock());
  return m_traffic;
}

std::deque<BlockedAppEntry> CPtxNetworkEvents::QueuedBlockedApps() {
  Fennrock::CSectionLock guard(DataLock());
  return m_blockedApps;
}
