// The packet logger of the "Network Events" thread: blocked packets grouped by source
// address, protocol and destination port, port scans detected, each group written once.
// The firewall core's threads add packets (Add); the thread flushes (Flush), which queues
// what is due under the list lock and writes it after the lock is left.
#pragma once

#include "messagebus/telemetry/ptx_telemetry.h"
#include "firecore/app_event.h"
#include "shared/base/critical_section.h"

#include <win32/text/format.h>
#include <windows.h>

#include <deque>
#include <list>
#include <vector>

struct BlockedAppEntry;

// What the loggers of blocked traffic ask of the engine.
class IPtxBlockedTrafficSink {
 public:
  // Whether the engine still runs: writing stops when it does not.
  virtual BOOL IsEngineRunning() = 0;
  // Whether the address lies in a subnet of one of this machine's adapters.
  virtual BOOL IsInLocalSubnet(const FireAddress& address) = 0;
  // The inbound log's record; its reason carries the entry's type code.
  virtual void WriteInboundEvent(const FireCoreTrafficEvent& record) = 0;
  virtual void WriteOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD extra) = 0;
  virtual void LogLine(DWORD level, LPCWSTR format, plat::FormatArgs args) = 0;
  // Seconds since 1970.
  virtual LONGLONG NowSeconds() = 0;

 protected:
  ~IPtxBlockedTrafficSink() = default;
};

// The inbound log's type code of a blocked packet, from its decision reason and IP protocol.
DWORD PacketTypeCode(DWORD reason, BYTE protocol);
inline constexpr DWORD kTcpScanTypeCode = 160;
inline constexpr DWORD kUdpScanTypeCode = 161;

// One group of packets: the first packet's record and when the group was last seen.
struct CLoggerPacketPortEntry {
  FireCoreTrafficEvent record;
  BOOL written = FALSE;
  LONGLONG lastSeen = 0;
  DWORD typeCode = 0;
};

// A packet due for the inbound log.
struct CLoggerQueuedPacket {
  FireCoreTrafficEvent record;
  DWORD typeCode = 0;
  DWORD localSubnet = 0;
  LONGLONG time = 0;
};

// The packets of one source address.
class CLoggerIP {
 public:
  static constexpr std::size_t kScanPortCount = 10;
  static constexpr LONGLONG kQuietSeconds = 180;

  CLoggerIP(const FireAddress& source, DWORD localSubnet) : m_source(source), m_localSubnet(localSubnet) {}

  // Takes the packet when it comes from this address and is of a known protocol.
  BOOL Add(const FireCoreTrafficEvent& record, LONGLONG now);
  // Queues what is due, expires what is quiet; true when nothing is left.
  BOOL Flush(LONGLONG now, std::deque<CLoggerQueuedPacket>& queue);

  const FireAddress& Source() const { return m_source; }
  // The first record of every group, TCP, UDP, ICMP, then intrusion detection.
  void AppendRecords(std::vector<FireCoreTrafficEvent>& records) const;
  DWORD LocalSubnet() const { return m_localSubnet; }

 private:
  // The state of one of the two port-keyed protocols.
  struct PortList {
    BOOL scanning = FALSE;
    BOOL scanReported = FALSE;
    LONGLONG lastSeen = 0;
    LONGLONG scanStart = 0;
    std::vector<CLoggerPacketPortEntry> entries;
  };
  static void AddToPortList(PortList& list, const FireCoreTrafficEvent& record, LONGLONG now);
  void FlushPortList(PortList& list, DWORD scanCode, LONGLONG now, std::deque<CLoggerQueuedPacket>& queue);
  void FlushEntries(std::vector<CLoggerPacketPortEntry>& entries, LONGLONG now,
                    std::deque<CLoggerQueuedPacket>& queue);
  void Queue(CLoggerPacketPortEntry& entry, std::deque<CLoggerQueuedPacket>& queue);

  FireAddress m_source;
  DWORD m_localSubnet;
  PortList m_tcp;
  PortList m_udp;
  std::vector<CLoggerPacketPortEntry> m_icmp;  // one entry at most
  std::vector<CLoggerPacketPortEntry> m_ids;   // keyed by the intrusion-detection value
};

class CLogger {
 public:
  static constexpr std::size_t kMaxAddresses = 256;

  explicit CLogger(IPtxBlockedTrafficSink& sink) : m_sink(sink) {}

  // On the core's threads. A packet of a protocol no list keys is logged and refused
  // before any address is tracked for it, so it cannot evict addresses with unwritten
  // groups.
  void Add(const FireCoreTrafficEvent& record);
  // On the thread: what is due queued under the lock, then written; returns how many
  // records reached the inbound log.
  DWORD Flush();
  // Whether any address is tracked.
  BOOL IsTracking();
  // The first record of every group tracked, address by address, oldest first.
  std::vector<FireCoreTrafficEvent> Records();
  std::size_t TrackedAddresses();
  CPtxTelemetry& Telemetry() { return m_telemetry; }

 private:
  // The first tracked address that takes the packet; false when none does.
  BOOL AddToTracked(const FireCoreTrafficEvent& record, LONGLONG now);
  BOOL AddToTrackedLocked(const FireCoreTrafficEvent& record, LONGLONG now);
  DWORD WriteQueue();

  IPtxBlockedTrafficSink& m_sink;
  CPtxTelemetry m_telemetry;
  Fennrock::CCriticalSection m_lock;
  std::list<CLoggerIP> m_addresses;           // oldest first; guarded by m_lock
  std::deque<CLoggerQueuedPacket> m_queue;    // the thread's only
};
