// The data managers of the two event logs' "LogEntries" tables: the inbound log of
// blocked packets and the outbound log of blocked programs. Numbers are stored as signed
// decimal texts (addresses and ports as the packet carried them, read as little-endian
// integers); a row with Time 0 gets the time of its insert.
#pragma once

#include "engine/eventlog/event_items.h"
#include "engine/eventlog/sqlite_data_mgr.h"

class CInboundEventDataMgr : public CSqliteDataMgr {
 public:
  // Called once per row with the row and the caller's data.
  using QueryCallback = void (*)(CInboundEventItem& item, void* userData);

  CInboundEventDataMgr(LPCWSTR name, const std::string& key);
  // Rows with Time above `timeFrom` and below `timeTo`, PortTo above `localPort` and
  // IpFrom above `remoteAddress` (the last two in the stored encoding; a text comparison
  // for the address), each filter only when non-zero; oldest first with `ascending`, else
  // newest first. A null callback stops at the first row. 0. Throws; a log found
  // damaged is first set aside and a new one started (CSqliteDataMgr::StartAnew).
  virtual int Query(QueryCallback callback, LONGLONG timeFrom, LONGLONG timeTo, USHORT localPort,
                    DWORD remoteAddress, BOOL ascending, void* userData);
  // The new row's id. Throws.
  virtual LONG Insert(const CInboundEventItem& item);
};

class COutboundEventDataMgr : public CSqliteDataMgr {
 public:
  COutboundEventDataMgr(LPCWSTR name, const std::string& key);
  virtual LONG Insert(const COutboundEventItem& item);
};
