/*
 * Groups blocked packets first by source address (CLoggerIP), then by protocol. TCP and UDP groups
 * are keyed by destination port, intrusion-detection groups by rule number, and all ICMP-family
 * packets share a single group. CLogger::Add finds or creates the address under m_lock.
 * CLogger::Flush lets each address queue its unwritten groups into m_queue and expire quiet ones,
 * drops the addresses that end up empty, then writes the queue outside the lock. A source that
 * reaches ten distinct ports in one protocol switches that protocol to scan mode, which adds one
 * scan record.
 */
#include "engine/threads/packet_logger.h"

#include "firecore/fire_names.h"
#include "shared/net/fire_address.h"

#include <winsock2.h>

#include <algorithm>

namespace {

constexpr BYTE kIcmp = 1;
constexpr BYTE kIgmp = 2;
constexpr BYTE kTcp = 6;
constexpr BYTE kUdp = 17;
constexpr BYTE kIcmpV6 = 58;
constexpr DWORD kIdsReason = 32;
constexpr DWORD kIdsTypeCode = 128;

// ICMP, IGMP and ICMPv6 are handled as a single family.
bool IsIcmpFamily(BYTE protocol) { return protocol == kIcmp || protocol == kIgmp || protocol == kIcmpV6; }

CLoggerPacketPortEntry NewEntry(const FireCoreTrafficEvent& record, LONGLONG now) {
  // The type code is fixed when the group is created, from its first packet.
  return {record, FALSE, now, PacketTypeCode(record.reason, record.protocol)};
}

// Refreshes the entry `matches` finds, else appends one for the record.
template <class Matches>
void RefreshOrAppend(std::vector<CLoggerPacketPortEntry>& entries, const FireCoreTrafficEvent& record, LONGLONG now,
                     Matches matches) {
  const auto found = std::find_if(entries.begin(), entries.end(), matches);
  if (found != entries.end()) {
    found->lastSeen = now;
  } else {
    entries.push_back(NewEntry(record, now));
  }
}

}  // namespace

DWORD PacketTypeCode(DWORD reason, BYTE protocol) {
  // An intrusion-detection reason gives 128, whatever the protocol.
  if (reason == kIdsReason) return kIdsTypeCode;
  // The protocol's bits, then what the reason adds for ICMP, TCP and UDP.
  int column = -1;
  DWORD base = 0;
  if (IsIcmpFamily(protocol)) {
    column = 0;
    base = 0x60;
  } else if (protocol == kTcp) {
    column = 1;
    base = 0x20;
  } else if (protocol == kUdp) {
    column = 2;
    base = 0x40;
  }
  // Protocols outside the three columns give 3 for an application-rule reason and 0 otherwise.
  if (column < 0) return reason == PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE ? 3 : 0;
  static constexpr DWORD kIpRule[] = {7, 15, 23};
  static constexpr DWORD kLevelOrPort[] = {4, 12, 19};
  static constexpr DWORD kUnsolicited[] = {0, 8, 16};
  // The result is the base plus the column's value. Examples: TCP with an IP rule gives 0x20 + 15
  // = 47; UDP with unsolicited data gives 0x40 + 16 = 80; ICMP with a security-level reason gives
  // 0x60 + 4 = 100.
  switch (reason) {
    case PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL:
    case PTXP_RULE_MADE_DECISION_BY_PORT_RULE:
    case PTXP_RULE_MADE_DECISION_BY_TEMP_PORT_RULE:
      return base + kLevelOrPort[column];
    case PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE:
      return base + 3;
    case PTXP_RULE_MADE_DECISION_BY_IP_RULE:
      return base + kIpRule[column];
    case PTXP_RULE_MADE_DECISION_BY_UNSOLICITED_DATA:
      return base + kUnsolicited[column];
    default:
      // Any other reason gives the protocol's base alone.
      return base;
  }
}

// ---- CLoggerIP ----------------------------------------------------------------------------

BOOL CLoggerIP::Add(const FireCoreTrafficEvent& record, LONGLONG now) {
  // FALSE lets CLogger try the next tracked address.
  if (!FireAddressEquals(&record.source, &m_source)) return FALSE;
  if (record.reason == kIdsReason) {
    RefreshOrAppend(m_ids, record, now, [&](const CLoggerPacketPortEntry& entry) {
      return entry.record.idsRuleNumber == record.idsRuleNumber;
    });
  } else if (IsIcmpFamily(record.protocol)) {
    // The match always succeeds, so the ICMP family keeps at most one group per address.
    RefreshOrAppend(m_icmp, record, now, [](const CLoggerPacketPortEntry&) { return true; });
  } else if (record.protocol == kTcp) {
    AddToPortList(m_tcp, record, now);
  } else if (record.protocol == kUdp) {
    AddToPortList(m_udp, record, now);
  } else {
    // Only reached for a protocol that CLogger::Add already refuses.
    return FALSE;
  }
  return TRUE;
}

void CLoggerIP::AddToPortList(PortList& list, const FireCoreTrafficEvent& record, LONGLONG now) {
  // Once scanning, no new port groups are added and existing ones are not refreshed; only the
  // list's lastSeen moves.
  if (!list.scanning) {
    RefreshOrAppend(list.entries, record, now, [&](const CLoggerPacketPortEntry& entry) {
      return entry.record.destinationPort == record.destinationPort;
    });
    // Example: the tenth distinct destination port switches the list into scanning.
    if (list.entries.size() >= kScanPortCount) list.scanning = TRUE;
  }
  if (list.scanning) list.lastSeen = now;
}

BOOL CLoggerIP::Flush(LONGLONG now, std::deque<CLoggerQueuedPacket>& queue) {
  FlushPortList(m_tcp, kTcpScanTypeCode, now, queue);
  FlushPortList(m_udp, kUdpScanTypeCode, now, queue);
  FlushEntries(m_icmp, now, queue);
  FlushEntries(m_ids, now, queue);
  // True when every list is empty, and CLogger then forgets the address. A scanning list keeps its
  // entries until it resets.
  return m_tcp.entries.empty() && m_udp.entries.empty() && m_icmp.empty() && m_ids.empty();
}

void CLoggerIP::FlushPortList(PortList& list, DWORD scanCode, LONGLONG now, std::deque<CLoggerQueuedPacket>& queue) {
  if (!list.scanning) {
    FlushEntries(list.entries, now, queue);
    return;
  }
  // On the first flush after the switch, the groups not yet written are queued, and the scan start
  // time is recorded.
  if (list.scanStart == 0) {
    for (CLoggerPacketPortEntry& entry : list.entries) {
      if (!entry.written) Queue(entry, queue);
    }
    list.scanStart = now;
  }
  // The scan record needs more than one second. Example: scanStart 100 gives the record at now
  // 102, not at 101. It carries the first group's record and that group's lastSeen.
  if (!list.scanReported && now - list.scanStart > 1 && !list.entries.empty()) {
    const CLoggerPacketPortEntry& first = list.entries.front();
    queue.push_back({first.record, scanCode, m_localSubnet, first.lastSeen});
    list.scanReported = TRUE;
  }
  // The whole list resets only when the source has been quiet for more than 180 seconds. Example:
  // lastSeen 100 resets at now 281, not at 280. A later burst then starts over and can be reported
  // again.
  if (now - list.lastSeen > kQuietSeconds) {
    list.scanning = FALSE;
    list.scanReported = FALSE;
    list.scanStart = 0;
    list.entries.clear();
  }
}

void CLoggerIP::FlushEntries(std::vector<CLoggerPacketPortEntry>& entries, LONGLONG now,
                             std::deque<CLoggerQueuedPacket>& queue) {
  for (CLoggerPacketPortEntry& entry : entries) {
    if (!entry.written) Queue(entry, queue);
  }
  // Expiry is strictly greater than 180 seconds and comes after queuing, so a group is written
  // before it is dropped.
  std::erase_if(entries, [&](const CLoggerPacketPortEntry& entry) { return now - entry.lastSeen > kQuietSeconds; });
}

void CLoggerIP::AppendRecords(std::vector<FireCoreTrafficEvent>& records) const {
  for (const auto* entries : {&m_tcp.entries, &m_udp.entries, &m_icmp, &m_ids}) {
    for (const CLoggerPacketPortEntry& entry : *entries) records.push_back(entry.record);
  }
}

void CLoggerIP::Queue(CLoggerPacketPortEntry& entry, std::deque<CLoggerQueuedPacket>& queue) {
  queue.push_back({entry.record, entry.typeCode, m_localSubnet, entry.lastSeen});
  entry.written = TRUE;
}

// ---- CLogger --------------------------------------------------------------------------------

void CLogger::Add(const FireCoreTrafficEvent& record) {
  const BYTE protocol = record.protocol;
  // An intrusion-detection reason is accepted whatever its protocol.
  if (record.reason != kIdsReason && !IsIcmpFamily(protocol) && protocol != kTcp && protocol != kUdp) {
    const auto args = plat::MakeFormatArgs(static_cast<DWORD>(protocol));
    m_sink.LogLine(1, u"Packet not logged due to unknown protocol: %d", args);
    return;
  }
  const LONGLONG now = m_sink.NowSeconds();
  // Most packets come from a tracked address and end here after one short hold of the lock.
  if (AddToTracked(record, now)) return;
  // A new address: its local-subnet flag is asked for outside the list lock (the network
  // information's lock comes before a worker's), then the list is searched again, since
  // another thread may have added the address meanwhile.
  const DWORD localSubnet = m_sink.IsInLocalSubnet(record.source) ? 1 : 0;
  Fennrock::CSectionLock guard(m_lock.Get());
  if (AddToTrackedLocked(record, now)) return;
  while (m_addresses.size() >= kMaxAddresses) m_addresses.pop_front();
  // A new address always takes the packet, since its source matches and its protocol was checked
  // above.
  m_addresses.emplace_back(record.source, localSubnet).Add(record, now);
}

BOOL CLogger::AddToTracked(const FireCoreTrafficEvent& record, LONGLONG now) {
  Fennrock::CSectionLock guard(m_lock.Get());
  return AddToTrackedLocked(record, now);
}

BOOL CLogger::AddToTrackedLocked(const FireCoreTrafficEvent& record, LONGLONG now) {
  for (CLoggerIP& address : m_addresses) {
    if (address.Add(record, now)) return TRUE;
  }
  return FALSE;
}

DWORD CLogger::Flush() {
  {
    const LONGLONG now = m_sink.NowSeconds();
    Fennrock::CSectionLock guard(m_lock.Get());
    // Only m_queue is filled under the lock; writing waits until the lock is left.
    std::erase_if(m_addresses, [&](CLoggerIP& address) { return address.Flush(now, m_queue); });
  }
  const DWORD written = WriteQueue();
  if (written != 0) m_telemetry.ReportBlocked(written);
  return written;
}

DWORD CLogger::WriteQueue() {
  DWORD written = 0;
  // A stopped engine ends the writing; the remaining packets stay queued for a later Flush.
  while (!m_queue.empty() && m_sink.IsEngineRunning()) {
    CLoggerQueuedPacket packet = std::move(m_queue.front());
    m_queue.pop_front();
    // Local-subnet packets leave the queue without being logged or counted, although their groups
    // are already marked written.
    if (packet.localSubnet != 0) continue;
    const FireCoreTrafficEvent& record = packet.record;
    const std::u16string source = FireAddressToString(&record.source);
    const std::u16string destination = FireAddressToString(&record.destination);
    const std::u16string protocol = ProtocolName(record.protocol);
    const auto args = plat::MakeFormatArgs(source, static_cast<DWORD>(ntohs(record.sourcePort)), destination,
                                           static_cast<DWORD>(ntohs(record.destinationPort)), protocol,
                                           static_cast<DWORD>(record.processId), record.processPath, record.reasonText);
    m_sink.LogLine(3, u">>> Packet blocked: %s(%d)-%s(%d) %s process(%d):[%s] reason:%s", args);
    // The sink expects the type code in place of the reason, and the group's last-seen seconds in
    // place of the timestamp.
    packet.record.reason = packet.typeCode;
    packet.record.timestamp = static_cast<ULONGLONG>(packet.time);
    m_sink.WriteInboundEvent(packet.record);
    ++written;
  }
  return written;
}

BOOL CLogger::IsTracking() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_addresses.empty() ? FALSE : TRUE;
}

std::size_t CLogger::TrackedAddresses() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_addresses.size();
}

std::vector<FireCoreTrafficEvent> CLogger::Records() {
  Fennrock::CSectionLock guard(m_lock.Get());
  std::vector<FireCoreTrafficEvent> records;
  for (const CLoggerIP& address : m_addresses) address.AppendRecords(records);
  return records;
}
