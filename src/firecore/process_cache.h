// The process verdict cache: per running process, the application permission last decided
// for it, so that further asks of the same process are answered without the engine. An
// update by program (process id 0) reaches every process of a program, so that a changed
// application rule applies to the processes already running.
//
// Every operation holds the cache's lock for its whole run and calls nothing outside.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/settings/ptx_settings_defs.h"

#include <windows.h>

#include <array>
#include <map>

// The core's action for an application permission's low byte (PERMISSION_ values): BLOCK/ASK and DENY-ONCE block and reset
// the connection (6); OUTBOUND-ONLY allows outbound traffic (1) and, inbound, leaves the
// decision to the user (0) when may-ask-again is set, else blocks (6); everything else
// allows (1).
DWORD PermissionToFireAction(DWORD permission, BOOL inbound, BOOL mayAskAgain);

class CFireCoreProcessCache {
 public:
  using Md5 = std::array<BYTE, 16>;

  CFireCoreProcessCache() = default;
  ~CFireCoreProcessCache() { Purge(0); }
  CFireCoreProcessCache(const CFireCoreProcessCache&) = delete;
  CFireCoreProcessCache& operator=(const CFireCoreProcessCache&) = delete;

  // 0 when the process has no entry; else its permission into `permission`, `sqEnabled`
  // kept set only when the entry's reputation flag is set too, and the action of the
  // permission for the direction and the entry's may-ask-again.
  DWORD Lookup(ULONGLONG processId, BOOL inbound, DWORD& permission, BOOL& sqEnabled);

  // A process id: its entry takes the permission unless that is OUTBOUND-ONLY (the rest
  // of the entry stays); a process without one gets a new entry with all four values.
  // Process id 0: every entry of the program `md5` takes the permission, reputation flag
  // and may-ask-again, unless it holds ALLOW-ONCE or DENY-ONCE or the permission is
  // OUTBOUND-ONLY; nothing is inserted.
  void Update(ULONGLONG processId, const BYTE* md5, DWORD permission, BOOL mayAskAgain, BOOL sqEnabled);

  // The process's entry; with 0 every entry.
  void Purge(ULONGLONG processId);

 private:
  struct Entry {
    BYTE permission = 0;  // the low byte only
    BOOL sqEnabled = FALSE;
    BOOL mayAskAgain = FALSE;
    Md5 md5{};
  };

  Fennrock::CCriticalSection m_lock;
  std::map<ULONGLONG, Entry> m_entries;  // guarded by m_lock
};
