// The blocked-application logger of the "Network Events" thread: programs the firewall
// blocked, grouped by process and file hash, each written once per burst (a burst ends
// after 60 seconds without a block). Adds come from the core's and the engine's threads;
// the thread flushes, collecting under the list lock and writing after it, so an adder
// never waits on a database write or on an event handler.
#pragma once

#include "engine/threads/packet_logger.h"

#include <windows.h>

#include <array>
#include <list>
#include <string>
#include <vector>

// A blocked program as the outbound log gets it.
struct BlockedAppEntry {
  std::u16string path;
  ULONGLONG processId = 0;
  DWORD direction = 0;  // FW_DIRECTION_ value
  ULONGLONG time = 0;   // the block's time as the core gave it (FILETIME ticks)
  BYTE protocol = 0;
  USHORT port = 0;  // network order
  FireAddress address{};
  std::array<BYTE, 16> hash{};
  BOOL processChanged = FALSE;  // the program runs in a new process since it was last logged
};

class CBlockedApplicationEventLogger {
 public:
  static constexpr LONGLONG kQuietSeconds = 60;

  explicit CBlockedApplicationEventLogger(IPtxBlockedTrafficSink& sink) : m_sink(sink) {}

  // The entry of the same process and file hash seen again, else a new one with `extra`.
  void Add(const BlockedAppEntry& record, DWORD extra);
  // On the thread: the unwritten entries written, the quiet ones forgotten; returns how
  // many were written.
  DWORD Flush();
  BOOL IsTracking();
  // Copies of the entries, oldest first.
  std::vector<BlockedAppEntry> Entries();

 private:
  struct Entry {
    BlockedAppEntry record;
    BOOL written = FALSE;
    LONGLONG lastSeen = 0;
    DWORD extra = 0;
  };
  struct Due {
    BlockedAppEntry record;
    LONGLONG lastSeen = 0;
    DWORD extra = 0;
  };

  IPtxBlockedTrafficSink& m_sink;
  Fennrock::CCriticalSection m_lock;
  std::list<Entry> m_entries;  // oldest first; guarded by m_lock
};
