#include "engine/events/log_file_access_base.h"

#include "engine/eventlog/event_log_key.h"
#include "shared/base/mutex_lock.h"
#include "shared/logging/logging.h"

template <class DataMgr, class Row, class Item>
CLogFileAccess<DataMgr, Row, Item>::CLogFileAccess(LPCWSTR databaseName, std::size_t flushAbove)
    : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)), m_databaseName(databaseName), m_flushAbove(flushAbove) {}

// No flush here: the engine flushes when it stops, and an object destroyed with its library
// at the process's exit may no longer wait on the platform's mutex.
template <class DataMgr, class Row, class Item>
CLogFileAccess<DataMgr, Row, Item>::~CLogFileAccess() = default;

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Flush() {
  CMutexLock lock(m_mutex.get(), kFlushWaitMs);
  if (!lock.IsLocked()) return;
  if (!m_batch.empty() || m_droppedEvents != 0) Drain();
}

template <class DataMgr, class Row, class Item>
std::size_t CLogFileAccess<DataMgr, Row, Item>::PendingCount() {
  CMutexLock lock(m_mutex.get(), kFlushWaitMs);
  return lock.IsLocked() ? m_batch.size() : 0;
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Queue(const Row& row) {
  m_batch.push_back(row);
  if (m_batch.size() > m_flushAbove) Drain();
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::EnsureDataMgr() {
  if (m_dataMgr == nullptr) m_dataMgr = std::make_unique<DataMgr>(m_databaseName.c_str(), ReadEventLogKey());
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::CheckSize() {
  if (m_sizeCheckCounter >= 1 && m_sizeCheckCounter < kSizeCheckEvery) {
    ++m_sizeCheckCounter;
    return;
  }
  m_sizeCheckCounter = 1;
  // The pages that hold data: the file itself never shrinks, its free pages are reused.
  if (m_dataMgr->UsedBytes() > kMaxUsedBytes) m_dataMgr->DeleteAll();
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Drain() {
  std::vector<Row> rows;
  rows.swap(m_batch);
  ULONG lost = 0;
  if (!rows.empty()) {
    bool open = false;
    try {
      EnsureDataMgr();
      m_dataMgr->Begin();
      open = true;
    } catch (const CSqliteException&) {
      open = false;
    }
    if (!open) {
      lost = static_cast<ULONG>(rows.size());
    } else {
      ULONG written = 0;
      for (const Row& row : rows) {
        try {
          m_dataMgr->Insert(Item(row));
          ++written;
        } catch (const CSqliteException&) {
          ++lost;  // this row only; the others go on
        }
      }
      try {
        m_dataMgr->Commit();
      } catch (const CSqliteException&) {
        m_dataMgr->Rollback();
        lost += written;
      }
      try {
        CheckSize();
      } catch (const CSqliteException&) {
        // The next check tries again.
      }
    }
  }
  const ULONG dropped = m_droppedEvents.exchange(0);
  if (dropped != 0 || lost != 0) {
    ETW_LOG(2, u"LogFileAccess", u"CLogFileAccess::WriteEntry",
            u"Event log %s: %u events dropped while the log was busy, %u rows could not be written",
            m_databaseName.c_str(), dropped, lost);
  }
}

template class CLogFileAccess<CInboundEventDataMgr, _logentry, CInboundEventItem>;
template class CLogFileAccess<COutboundEventDataMgr, _outlogentry, COutboundEventItem>;
