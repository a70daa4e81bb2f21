// CPtxNetworkEvents: the "Network Events" thread. The firewall core's callback threads
// hand it blocked packets and blocked programs; its two loggers group them and it writes
// the condensed records to the event logs through the engine, once the engine's start
// delay has passed. It wakes on new data and, while anything is tracked, every 2 seconds,
// so a port scan's record and the expiry of quiet groups need no further packet.
#pragma once

#include "engine/threads/blocked_app_logger.h"
#include "engine/threads/packet_logger.h"
#include "firecore/fire_core.h"
#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <string>

// What the thread asks of the engine besides its loggers' needs.
class IPtxNetworkEventsHost : public IPtxBlockedTrafficSink {
 public:
  // Whether the start delay has passed since the engine started or resumed.
  virtual BOOL IsStartDelayOver() = 0;
  // The event logs' cached handlers let go, when the thread ends.
  virtual void ResetLogEventHandlers() = 0;

 protected:
  ~IPtxNetworkEventsHost() = default;
};

class CPtxNetworkEvents : public CPtxThread {
 public:
  static constexpr DWORD kTrackingWakeMs = 2000;

  explicit CPtxNetworkEvents(IPtxNetworkEventsHost& host)
      : CPtxThread(u"Network Events"), m_host(host), m_packets(host), m_applications(host) {}

  // Hand the packet or program to its logger and wake the thread; false (dropped) while
  // the thread is not running.
  BOOL AddTrafficEvent(const FireCoreTrafficEvent& record);
  // A program the core reported blocked, as the event gives it (its process, protocol,
  // remote port and address, direction, image path and hash: a copy of a blocked program
  // run from another place is logged under its own path); `extra` non-zero: it runs in a
  // new process since it was last logged.
  BOOL AddBlockedApplication(HvxFire::IEventLog* event, BOOL extra);
  // A program whose application event was decided as blocked.
  BOOL AddBlockedApplication(const CHvxAppEvent& appEvent);

  CLogger& PacketLogger() { return m_packets; }
  CBlockedApplicationEventLogger& ApplicationLogger() { return m_applications; }

 protected:
  void Proc() override;

 private:
  BOOL AddBlocked(const BlockedAppEntry& entry, DWORD extra);

  IPtxNetworkEventsHost& m_host;
  CLogger m_packets;
  CBlockedApplicationEventLogger m_applications;
};
