// The access objects of the two event logs, "data\log.edb" (blocked inbound packets) and
// "data\logout.edb" (blocked programs). Each call, under the log's mutex (waited for at
// most 1000 ms, else the event is dropped and counted), queues a row for the log (more
// than 120 inbound or more than 10 outbound rows are written as one batch, after the mutex
// is let go; while the log cannot be written at most 1000 inbound or 60 outbound rows
// wait); then, without the mutex, so that a slow handler holds up no writer, it raises
// the matching events to the suite's handlers.
#pragma once

#include "engine/events/api_events.h"
#include "engine/events/log_file_access_base.h"
#include "engine/threads/blocked_app_logger.h"
#include "firecore/app_event.h"

class CLogFileAccessInbound
    : public CLogFileAccess<CInboundEventDataMgr, _logentry, CInboundEventItem> {
 public:
  static constexpr DWORD kIntrusionReason = 128;
  // Rows are written when the batch holds more than this.
  static constexpr std::size_t kFlushAbove = 120;
  // The most rows that wait while the log cannot be written.
  static constexpr std::size_t kCapacity = 1000;

  CLogFileAccessInbound();
  // The packet's remote address is its source, its local address its destination;
  // `addressRoles` are the remote address's roles (host, LAN, DNS, DHCP, gateway bits).
  // Returns 1 in every case.
  BOOL AddEvent(const FireCoreTrafficEvent& record, DWORD addressRoles = 0);
  // Revokes (or with false forgets) the cached handlers of the three events.
  void ResetEventHandlers(BOOL revoke);

 private:
  void FireEvent(const FireCoreTrafficEvent& record, DWORD addressRoles);
  // Queues the record's row when it is one the log keeps; true when the batch is due.
  bool WriteEntry(const FireCoreTrafficEvent& record);

  CPtxApiIncomingEvent3 m_incomingEvent;
  CPtxApiIncomingEventIPv6 m_incomingEventIPv6;
  CPtxApiIntrusionEvent m_intrusionEvent;
};

class CLogFileAccessOutbound
    : public CLogFileAccess<COutboundEventDataMgr, _outlogentry, COutboundEventItem> {
 public:
  static constexpr std::size_t kFlushAbove = 10;
  static constexpr std::size_t kCapacity = 60;

  CLogFileAccessOutbound();
  // `time`: seconds since 1970. `report`: blocked programs are logged (the
  // blocked-outgoing event is raised for an outbound block); `firstBlock` non-zero: the
  // program's first block (the application event is raised with
  // PROMPT_TYPE_FIRSTTIMEBLOCKED). Returns 1 in every case.
  BOOL AddEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report, DWORD firstBlock);
  void ResetEventHandlers(BOOL revoke);

 private:
  void FireEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report, DWORD firstBlock);
  bool WriteEntry(const BlockedAppEntry& record, ULONGLONG time);

  CPtxApiOutgoingEvent m_outgoingEvent;
  CPtxApiApplicatioEvent m_applicationEvent;
};
