// The access objects of the two event logs, "data\log.edb" (blocked inbound packets) and
// "data\logout.edb" (blocked programs). Each call, under the log's mutex (waited for at
// most 1000 ms, else the event is dropped), raises the matching events to the suite's
// handlers and queues a row for the log; rows are handed on in batches (more than 120
// inbound, more than 10 outbound). Until the event-log databases exist, a handed-on
// batch is kept in memory (the latest kMaxKeptRows rows).
#pragma once

#include "engine/events/api_events.h"
#include "engine/threads/network_events.h"
#include "firecore/app_event.h"
#include "shared/base/scoped_handle.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct InboundLogRow {
  ULONGLONG time = 0;
  DWORD remoteAddress = 0;  // IPv4, as stored (network order)
  DWORD localAddress = 0;
  USHORT remotePort = 0;  // network order
  USHORT localPort = 0;
  BYTE flags = 0;  // the reason code's low 8 bits
  BYTE protocol = 0;
  bool operator==(const InboundLogRow&) const = default;
};

struct OutboundLogRow {
  ULONGLONG time = 0;
  ULONGLONG processId = 0;
  std::u16string path;
  DWORD type = 0;  // 0 UDP, 1 otherwise
  bool operator==(const OutboundLogRow&) const = default;
};

// Rows waiting for their batch to pass the limit, and the rows handed on.
template <class Row>
class CLogBatch {
 public:
  static constexpr std::size_t kMaxKeptRows = 1000;
  explicit CLogBatch(std::size_t limit) : m_limit(limit) {}
  // Queues the row; true when the batch passed the limit and was handed on.
  bool Add(Row row) {
    std::lock_guard guard(m_lock);
    m_pending.push_back(std::move(row));
    if (m_pending.size() <= m_limit) return false;
    for (Row& pending : m_pending) m_written.push_back(std::move(pending));
    m_pending.clear();
    while (m_written.size() > kMaxKeptRows) m_written.pop_front();
    return true;
  }
  std::vector<Row> Pending() {
    std::lock_guard guard(m_lock);
    return m_pending;
  }
  std::vector<Row> Written() {
    std::lock_guard guard(m_lock);
    return {m_written.begin(), m_written.end()};
  }

 private:
  std::mutex m_lock;
  std::size_t m_limit;
  std::vector<Row> m_pending;
  std::deque<Row> m_written;
};

class CLogFileAccessInbound {
 public:
  static constexpr DWORD kMutexWaitMs = 1000;
  static constexpr DWORD kIntrusionReason = 128;

  CLogFileAccessInbound();
  // The packet's remote address is its source, its local address its destination;
  // `addressRoles` are the remote address's roles (host, LAN, DNS, DHCP, gateway bits).
  // Returns 1 in every case.
  BOOL AddEvent(const FireCoreTrafficEvent& record, DWORD addressRoles = 0);
  // Revokes (or with false forgets) the cached handlers of the three events.
  void ResetEventHandlers(BOOL revoke);

  HANDLE Mutex() const { return m_mutex.Get(); }
  CLogBatch<InboundLogRow>& Batch() { return m_batch; }
  const std::u16string& DatabaseName() const { return m_databaseName; }

 private:
  void FireEvent(const FireCoreTrafficEvent& record, DWORD addressRoles);
  void WriteEntry(const FireCoreTrafficEvent& record);

  Fennrock::CScopedHandle m_mutex;
  std::u16string m_databaseName = u"data\\log.edb";
  CLogBatch<InboundLogRow> m_batch{120};
  CPtxApiIncomingEvent3 m_incomingEvent;
  CPtxApiIncomingEventIPv6 m_incomingEventIPv6;
  CPtxApiIntrusionEvent m_intrusionEvent;
};

class CLogFileAccessOutbound {
 public:
  CLogFileAccessOutbound();
  // `report`: blocked programs are logged (the blocked-outgoing event is raised for an
  // outbound block); `firstBlock` non-zero: the program's first block (the application
  // event is raised with PROMPT_TYPE_FIRSTTIMEBLOCKED). Returns 1 in every case.
  BOOL AddEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report, DWORD firstBlock);
  void ResetEventHandlers(BOOL revoke);

  HANDLE Mutex() const { return m_mutex.Get(); }
  CLogBatch<OutboundLogRow>& Batch() { return m_batch; }
  const std::u16string& DatabaseName() const { return m_databaseName; }

 private:
  void FireEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report, DWORD firstBlock);

  Fennrock::CScopedHandle m_mutex;
  std::u16string m_databaseName = u"data\\logout.edb";
  CLogBatch<OutboundLogRow> m_batch{10};
  CPtxApiOutgoingEvent m_outgoingEvent;
  CPtxApiApplicatioEvent m_applicationEvent;
};
