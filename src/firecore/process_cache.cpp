/*
 * Maps application permissions to core actions and keeps the per-process verdict cache. Update
 * stores a permission or spreads it to a program, Lookup answers from it with the action
 * PermissionToFireAction derives, and Purge drops entries. All three hold the one lock for their
 * whole run over the map keyed by process id. Only a permission's low byte is ever stored.
 */
#include "firecore/process_cache.h"

#include <hvxfire/hvxfire.h>

#include <algorithm>

namespace {

// Higher bits are dropped before any comparison, so 0x1234 is compared as 0x34.
BYTE LowByte(DWORD permission) { return static_cast<BYTE>(permission & 0xFF); }

}  // namespace

DWORD PermissionToFireAction(DWORD permission, BOOL inbound, BOOL mayAskAgain) {
  switch (LowByte(permission)) {
    case PERMISSION_BLOCK_OR_ASK:
    case PERMISSION_DENY_ONCE:
      return FW_ACTION_BLOCK_AND_RESET_CONNECTION;
    case PERMISSION_OUTBOUND_ONLY:
      if (!inbound) return FW_ACTION_ALLOW;
      return mayAskAgain ? FW_ACTION_INVALID : FW_ACTION_BLOCK_AND_RESET_CONNECTION;
    default:
      return FW_ACTION_ALLOW;
  }
}

DWORD CFireCoreProcessCache::Lookup(ULONGLONG processId, BOOL inbound, DWORD& permission, BOOL& sqEnabled) {
  Fennrock::CSectionLock guard(m_lock.Get());
  const auto found = m_entries.find(processId);
  if (found == m_entries.end()) return FW_ACTION_INVALID;
  const Entry& entry = found->second;
  permission = entry.permission;
  // The caller's flag is narrowed: it stays TRUE only if it came in TRUE and the entry's flag is
  // set. On a miss neither output is touched.
  sqEnabled = sqEnabled && entry.sqEnabled ? TRUE : FALSE;
  return PermissionToFireAction(entry.permission, inbound, entry.mayAskAgain);
}

void CFireCoreProcessCache::Update(ULONGLONG processId, const BYTE* md5, DWORD permission, BOOL mayAskAgain,
                                   BOOL sqEnabled) {
  const BYTE taken = LowByte(permission);
  Fennrock::CSectionLock guard(m_lock.Get());
  if (processId != 0) {
    const auto found = m_entries.find(processId);
    if (found != m_entries.end()) {
      // An existing entry only ever takes a new permission, and never OUTBOUND-ONLY. Its
      // reputation flag, may-ask-again and hash stay as first stored.
      if (taken != PERMISSION_OUTBOUND_ONLY) found->second.permission = taken;
      return;
    }
    Entry entry{taken, sqEnabled, mayAskAgain, {}};
    if (md5 != nullptr) std::copy_n(md5, entry.md5.size(), entry.md5.begin());
    m_entries.emplace(processId, entry);
    return;
  }
  if (md5 == nullptr || taken == PERMISSION_OUTBOUND_ONLY) return;
  // Every entry is checked against all 16 hash bytes. An entry holding a once-only verdict keeps
  // it.
  for (auto& [id, entry] : m_entries) {
    if (!std::equal(entry.md5.begin(), entry.md5.end(), md5)) continue;
    if (entry.permission == PERMISSION_ALLOW_ONCE || entry.permission == PERMISSION_DENY_ONCE) continue;
    entry.permission = taken;
    entry.sqEnabled = sqEnabled;
    entry.mayAskAgain = mayAskAgain;
  }
}

void CFireCoreProcessCache::Purge(ULONGLONG processId) {
  Fennrock::CSectionLock guard(m_lock.Get());
  if (processId == 0) {
    m_entries.clear();
  } else {
    m_entries.erase(processId);
  }
}
