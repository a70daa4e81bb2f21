/*
 * Turns each blocked inbound packet or blocked program into a row for its event log and into calls
 * to the suite's event handlers. AddEvent gives WriteEntry to the base's Add, and WriteEntry
 * queues the row through Queue. FireEvent runs only when Add returns true. ResetEventHandlers lets
 * the owner drop each event object's cached handler.
 */
#include "engine/events/log_file_access.h"

#include "engine/events/event_actions.h"
#include "shared/net/fire_address.h"

#include <comdef.h>

#include <cstring>

namespace {

constexpr WCHAR kLogFileAccessFile[] = u"LogFileAccess";
constexpr WCHAR kOutboundFireFunction[] = u"CLogFileAccessOutbound::FireEvent";
constexpr DWORD kOutboundEventKind = 2;  // FW_DIRECTION_OUTBOUND: a program's outbound block

DWORD FirstWord(const FireAddress& address) {
  DWORD word = 0;
  std::memcpy(&word, address.address, sizeof word);
  return word;
}

constexpr BYTE kUdp = 17;

}  // namespace

CLogFileAccessInbound::CLogFileAccessInbound() : CLogFileAccess(u"data\\log.edb", kFlushAbove, kCapacity) {}

BOOL CLogFileAccessInbound::AddEvent(const FireCoreTrafficEvent& record, DWORD addressRoles) {
  if (Add([&] { return WriteEntry(record); })) {
    // The handlers are called without the log's mutex: a slow one holds up no other writer.
    FireEvent(record, addressRoles);
  }
  // TRUE even when the row was not kept or no event was raised; the caller learns nothing of
  // either.
  return TRUE;
}

void CLogFileAccessInbound::FireEvent(const FireCoreTrafficEvent& record, DWORD addressRoles) {
  const FireAddress& remote = record.source;
  const FireAddress& local = record.destination;
  // The reason fills the low 16 bits and the roles the high ones, so reason 3 with roles 0x5 gives
  // 0x00050003.
  const DWORD flags = record.reason | (addressRoles << 16);
  // The local address's version picks the event: an IPv4 intrusion raises the intrusion event,
  // another IPv4 block the incoming event, and an IPv6 non-intrusion the IPv6 event; anything else
  // raises nothing.
  if (local.version == 4) {
    HVFW_EVENT_BLOCKED block{static_cast<ULONG>(record.timestamp), FirstWord(remote), FirstWord(local),
                             record.sourcePort, record.destinationPort, flags, 0};
    if (record.reason == kIntrusionReason) {
      block.dwExCode = record.idsRuleNumber;
      m_intrusionEvent.OnBlockedIntrusionEvent(&block);
      return;
    }
    // Copied because the event structure takes writable pointers and the record is const; the
    // copies live until the synchronous firing below returns.
    std::u16string path = record.processPath;
    std::u16string md5 = record.md5Text;
    HVFW_EVENT_BLOCKED3 blocked{{block, path.data()}, md5.data()};
    m_incomingEvent.OnBlockedIncomingEvent3(1, &blocked);
  } else if (local.version == 6 && record.reason != kIntrusionReason) {
    // Zeroed first, so that every field not set below reaches the handler as 0.
    HVFW_EVENT_BLOCKED_IPV6 blocked{};
    blocked.dwDateTime = static_cast<ULONG>(record.timestamp);
    std::memcpy(blocked.dwSourceIP, remote.address, sizeof blocked.dwSourceIP);
    std::memcpy(blocked.dwDestinationIP, local.address, sizeof blocked.dwDestinationIP);
    blocked.dwSourcePort = record.sourcePort;
    blocked.dwDestinationPort = record.destinationPort;
    blocked.dwFlags = flags;
    m_incomingEventIPv6.OnBlockedIncomingEventIPv6(1, &blocked);
  }
}

bool CLogFileAccessInbound::WriteEntry(const FireCoreTrafficEvent& record) {
  // Only IPv4 traffic from outside addresses is written; intrusions are only raised.
  if (record.source.version != 4 || record.reason == kIntrusionReason || FireAddressIsPrivate(&record.source))
    return false;
  _logentry entry;
  entry.Time = static_cast<LONGLONG>(record.timestamp);
  entry.IPFrom = FirstWord(record.source);
  entry.IPTo = FirstWord(record.destination);
  entry.PortFrom = record.sourcePort;
  entry.PortTo = record.destinationPort;
  // Only the reason's low byte is kept, so 0x103 is written as 3.
  entry.Flags = static_cast<BYTE>(record.reason & 0xFF);
  entry.TCPControl = record.protocol;
  // True when the batch now holds more than 120 rows and no retry wait is running.
  return Queue(entry);
}

void CLogFileAccessInbound::ResetEventHandlers(BOOL revoke) {
  m_incomingEvent.ResetHandler(revoke);
  m_incomingEventIPv6.ResetHandler(revoke);
  m_intrusionEvent.ResetHandler(revoke);
}

CLogFileAccessOutbound::CLogFileAccessOutbound() : CLogFileAccess(u"data\\logout.edb", kFlushAbove, kCapacity) {}

BOOL CLogFileAccessOutbound::AddEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report, DWORD firstBlock) {
  if (Add([&] { return WriteEntry(record, time); })) {
    FireEvent(record, time, report, firstBlock);
  }
  return TRUE;
}

bool CLogFileAccessOutbound::WriteEntry(const BlockedAppEntry& record, ULONGLONG time) {
  _outlogentry entry;
  entry.Time = static_cast<LONGLONG>(time);
  entry.ProcID = static_cast<DWORD>(record.processId);
  SetOutboundPath(entry, record.path);
  // 0 for UDP, 1 for every other protocol.
  entry.Type = record.protocol == kUdp ? 0 : 1;
  return Queue(entry);
}

// The two events are independent, so one record can raise both, either or neither.
void CLogFileAccessOutbound::FireEvent(const BlockedAppEntry& record, ULONGLONG time, BOOL report,
                                       DWORD firstBlock) {
  std::u16string path = record.path;
  if (firstBlock != 0) {
    HVFW_APPLICATION application{0, {}, path.data(), 0};
    // record.hash must hold at least as many bytes as the Hash field, since the field is copied
    // whole.
    std::memcpy(application.Hash, record.hash.data(), sizeof application.Hash);
    // The CComPtr holds one reference for the call; a handler that keeps its own reference keeps
    // the object alive after this returns.
    ATL::CComPtr<CHvFWNetworkApplicationEventAction> action = CHvFWNetworkApplicationEventAction::Create();
    const HRESULT hr = m_applicationEvent.OnApplicationEvent(PROMPT_TYPE_FIRSTTIMEBLOCKED, &application, action);
    if (FAILED(hr)) {
      ETW_LOG(4, kLogFileAccessFile, kOutboundFireFunction, u"Failed to fire first blocked event for %s: 0x%x %s",
              path.c_str(), hr, _com_error(hr).ErrorMessage());
    } else {
      ETW_LOG(3, kLogFileAccessFile, kOutboundFireFunction, u"Fired first blocked event for %s successfully",
              path.c_str());
    }
  }
  // Only direction 2 raises the blocked-outgoing event, and only when reporting is on.
  if (report && record.direction == kOutboundEventKind) {
    HVFW_BLOCKED_APPLICATION blocked{static_cast<ULONG>(time), 0, path.data()};
    const HRESULT hr = m_outgoingEvent.OnBlockedOutgoingEvent(&blocked);
    if (FAILED(hr)) {
      ETW_LOG(4, kLogFileAccessFile, kOutboundFireFunction,
              u"Event handler of blocked application returned error 0x%x (%s) for %s", hr,
              _com_error(hr).ErrorMessage(), path.c_str());
    } else {
      ETW_LOG(3, kLogFileAccessFile, kOutboundFireFunction, u"Reported blocked application event successfully for %s",
              path.c_str());
    }
  }
}

void CLogFileAccessOutbound::ResetEventHandlers(BOOL revoke) {
  m_outgoingEvent.ResetHandler(revoke);
  m_applicationEvent.ResetHandler(revoke);
}
