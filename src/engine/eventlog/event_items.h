// The rows of the two event logs: the records the log access queues (_logentry for a
// blocked inbound packet, _outlogentry for a blocked program) and the items the data
// managers write and read.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// A blocked inbound packet. Addresses and ports as the packet carried them (network order).
struct _logentry {
  LONGLONG Time = 0;  // seconds since 1970; 0: the time of the insert
  DWORD IPFrom = 0;   // the remote IPv4 address
  DWORD IPTo = 0;     // the local one
  USHORT PortFrom = 0;
  USHORT PortTo = 0;
  BYTE Flags = 0;  // the reason code
  BYTE Status = 0;
  DWORD TypeCode = 0;  // 16 bits are read back
  BYTE TCPControl = 0;  // the IP protocol number
  BYTE Reserved = 0;
  BYTE reserved[12] = {};
  LONG EntryID = 0;
};

// Characters of an outbound row's path text, its terminator included.
inline constexpr std::size_t kOutboundPathBytes = 2080;

// A blocked program.
struct _outlogentry {
  LONGLONG Time = 0;  // seconds since 1970; 0: the time of the insert
  DWORD ProcID = 0;
  char ApplicationPath[kOutboundPathBytes] = {};  // the Base64 text of the path, NUL-terminated
  BYTE Type = 0;  // 0 UDP, 1 any other protocol
  LONG EntryID = 0;
};

// The Base64 text (RFC 4648 alphabet, no padding, no line breaks) of the path's UTF-16LE
// bytes; empty when it would not fit an outbound row (779 characters or more).
std::string EncodeOutboundPath(std::u16string_view path);
// Sets the row's path text from `path` (see EncodeOutboundPath).
void SetOutboundPath(_outlogentry& entry, std::u16string_view path);

class CSqliteItem {
 public:
  CSqliteItem() = default;
  explicit CSqliteItem(LONG entryId) : m_entryId(entryId) {}
  virtual ~CSqliteItem() = default;
  LONG EntryId() const { return m_entryId; }
  void SetEntryId(LONG entryId) { m_entryId = entryId; }

 private:
  LONG m_entryId = 0;
};

class CInboundEventItem : public CSqliteItem, public _logentry {
 public:
  CInboundEventItem() = default;
  explicit CInboundEventItem(const _logentry& entry) : CSqliteItem(entry.EntryID), _logentry(entry) {}
};

class COutboundEventItem : public CSqliteItem, public _outlogentry {
 public:
  explicit COutboundEventItem(const _outlogentry& entry) : CSqliteItem(entry.EntryID), _outlogentry(entry) {}
};
