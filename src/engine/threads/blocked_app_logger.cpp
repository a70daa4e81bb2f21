/*
 * Groups blocked programs by process ID and file hash in a list guarded by m_lock, so each burst
 * reaches the outbound log once. Add refreshes an entry's lastSeen or appends a new entry. Flush
 * runs in two phases: under the lock it copies the unwritten entries, marks them written and drops
 * the quiet ones; after the lock is released it hands the copies to the sink. IsTracking and
 * Entries take the same lock only to read.
 */
#include "engine/threads/blocked_app_logger.h"

#include <algorithm>

void CBlockedApplicationEventLogger::Add(const BlockedAppEntry& record, DWORD extra) {
  const LONGLONG now = m_sink.NowSeconds();
  Fennrock::CSectionLock guard(m_lock.Get());
  // Both keys must match, so the same file in a new process, or a different file in the same
  // process, gets its own entry.
  const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.record.processId == record.processId && entry.record.hash == record.hash;
  });
  if (found != m_entries.end()) {
    // A repeat only moves lastSeen; the first add's record and `extra` are kept and are what gets
    // written.
    found->lastSeen = now;
    return;
  }
  m_entries.push_back({record, FALSE, now, extra});
}

DWORD CBlockedApplicationEventLogger::Flush() {
  std::vector<Due> due;
  {
    const LONGLONG now = m_sink.NowSeconds();
    Fennrock::CSectionLock guard(m_lock.Get());
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
      // A stopped engine ends the pass early, leaving the rest of the entries neither queued nor
      // expired until a later Flush.
      if (!m_sink.IsEngineRunning()) break;
      if (!entry->written) {
        due.push_back({entry->record, entry->lastSeen, entry->extra});
        entry->written = TRUE;
      }
      // Erasing comes after copying, so an entry is always queued before it is forgotten. Example:
      // lastSeen 100 and now 160 gives 60 >= 60, so it is erased; at now 159 it stays.
      entry = now - entry->lastSeen >= kQuietSeconds ? m_entries.erase(entry) : std::next(entry);
    }
  }
  DWORD written = 0;
  for (const Due& item : due) {
    // Items skipped here are not retried, because the loop above already marked them written.
    if (!m_sink.IsEngineRunning()) break;
    // The time passed is the entry's lastSeen in seconds, not the record's own FILETIME.
    m_sink.WriteOutboundEvent(item.record, static_cast<ULONGLONG>(item.lastSeen), item.extra);
    ++written;
  }
  return written;
}

BOOL CBlockedApplicationEventLogger::IsTracking() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_entries.empty() ? FALSE : TRUE;
}

std::vector<BlockedAppEntry> CBlockedApplicationEventLogger::Entries() {
  Fennrock::CSectionLock guard(m_lock.Get());
  std::vector<BlockedAppEntry> copies;
  for (const Entry& entry : m_entries) copies.push_back(entry.record);
  return copies;
}
