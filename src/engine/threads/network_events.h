// CPtxNetworkEvents: the "Network Events" thread's queues of blocked traffic and blocked
// programs for the event logs. The core's records live only during its callback, so what
// is queued is a copy.
#pragma once

#include "engine/threads/worker_shell.h"
#include "firecore/fire_core.h"

#include <windows.h>

#include <deque>
#include <string>

// A program blocked by its rule, as queued for the outbound log.
struct BlockedAppEntry {
  std::u16string path;
  ULONGLONG processId = 0;
  DWORD direction = 0;
  ULONGLONG time = 0;
  BOOL processChanged = FALSE;  // the program runs in a new process since it was last logged
};

class CPtxNetworkEvents : public CPtxQueueThread {
 public:
  CPtxNetworkEvents() : CPtxQueueThread(u"Network Events") {}

  // Queue a copy and wake the thread; false (nothing queued) while it is not running.
  BOOL AddTrafficEvent(const FireCoreTrafficEvent& record);
  BOOL AddBlockedApplication(HvxFire::IEventLog* event, const std::u16string& path, BOOL processChanged);
  // A program whose application event was decided as blocked, now.
  BOOL AddBlockedApplication(const CHvxAppEvent& appEvent);

  std::deque<FireCoreTrafficEvent> QueuedTraffic();
  std::deque<BlockedAppEntry> QueuedBlockedApps();

 private:
  BOOL QueueBlockedApp(BlockedAppEntry entry);

  std::deque<FireCoreTrafficEvent> m_traffic;   // guarded by the data lock
  std::deque<BlockedAppEntry> m_blockedApps;    // guarded by the data lock
};
