#include "engine/events/log_file_access_base.h"

#include "engine/eventlog/event_log_key.h"
#include "shared/base/mutex_lock.h"
#include "shared/logging/logging.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

constexpr WCHAR kAccessFile[] = u"LogFileAccess";
constexpr WCHAR kWriteFunction[] = u"CLogFileAccess::WriteEntry";

// A result that concerns the one row (the others can still be written).
bool IsRowError(int code) {
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

// A result that only says someone else holds the database for now.
bool IsWaitError(int code) { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }

}  // namespace

template <class DataMgr, class Row, class Item>
CLogFileAccess<DataMgr, Row, Item>::CLogFileAccess(LPCWSTR databaseName, std::size_t flushAbove, std::size_t capacity)
    : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)),
      m_writer(CreateMutexW(nullptr, FALSE, nullptr)),
      m_databaseName(databaseName),
      m_flushAbove(flushAbove),
      m_capacity(capacity) {}

// No flush here: the engine flushes when it stops, and an object destroyed with its library
// at the process's exit may no longer wait on the platform's mutex.
template <class DataMgr, class Row, class Item>
CLogFileAccess<DataMgr, Row, Item>::~CLogFileAccess() = default;

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Flush() {
  CMutexLock writer(m_writer.Get(), kFlushWaitMs);
  if (writer.IsLocked()) Drain(true);
}

template <class DataMgr, class Row, class Item>
std::size_t CLogFileAccess<DataMgr, Row, Item>::PendingCount() {
  CMutexLock lock(m_mutex.Get(), kFlushWaitMs);
  return lock.IsLocked() ? m_batch.size() + m_inFlight : 0;
}

template <class DataMgr, class Row, class Item>
bool CLogFileAccess<DataMgr, Row, Item>::Queue(const Row& row) {
  m_batch.push_back(row);
  Bound();
  return m_batch.size() > m_flushAbove && GetTickCount64() >= m_retryAt;
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::WriteDue() {
  // A writer at work took the batch before this row came; the row goes with the next one.
  CMutexLock writer(m_writer.Get(), 0);
  if (writer.IsLocked()) Drain(false);
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Bound() {
  const std::size_t held = m_batch.size() + m_inFlight;
  if (held <= m_capacity || m_batch.empty()) return;
  const std::size_t excess = std::min(held - m_capacity, m_batch.size());
  m_batch.erase(m_batch.begin(), m_batch.begin() + static_cast<std::ptrdiff_t>(excess));
  m_lostRows += static_cast<ULONG>(excess);
  if (!m_dropReported) {
    m_dropReported = true;
    ETW_LOG(2, kAccessFile, kWriteFunction,
            u"Event log %s: more than %u rows wait to be written; the oldest are dropped until it can be written",
            m_databaseName.c_str(), static_cast<ULONG>(m_capacity));
  }
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::LogLosses() {
  const ULONG dropped = m_droppedEvents.exchange(0);
  const ULONG lost = m_lostRows;
  m_lostRows = 0;
  if (dropped != 0 || lost != 0) {
    ETW_LOG(2, kAccessFile, kWriteFunction,
            u"Event log %s: %u events dropped while the log was busy, %u rows could not be written",
            m_databaseName.c_str(), dropped, lost);
  }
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
typename CLogFileAccess<DataMgr, Row, Item>::Outcome CLogFileAccess<DataMgr, Row, Item>::TryWrite(
    const std::vector<Row>& rows) {
  Outcome outcome;
  try {
    EnsureDataMgr();
    m_dataMgr->Begin();
    for (const Row& row : rows) {
      try {
        m_dataMgr->Insert(Item(row));
      } catch (const CSqliteException& error) {
        if (!IsRowError(error.Code())) throw;
        ++outcome.lost;  // this row only; the others go on
      }
    }
    m_dataMgr->Commit();
  } catch (const CSqliteException& error) {
    outcome.lost = 0;
    outcome.kept = rows;
    outcome.error = error.Code();
    outcome.message = error.Message();
    if (m_dataMgr != nullptr) m_dataMgr->Rollback();
    // Opened afresh at the next try, unless another holds it only for now or it is to be
    // set aside.
    if (!IsWaitError(error.Code()) && !DataMgr::IsUnreadable(error.Code())) m_dataMgr.reset();
  }
  return outcome;
}

template <class DataMgr, class Row, class Item>
typename CLogFileAccess<DataMgr, Row, Item>::Outcome CLogFileAccess<DataMgr, Row, Item>::Write(
    const std::vector<Row>& rows) {
  Outcome outcome = TryWrite(rows);
  if (DataMgr::IsUnreadable(outcome.error) && m_dataMgr != nullptr) {
    // The log turned out damaged while in use: it is kept aside, the rows go to a new one.
    try {
      m_dataMgr->StartAnew(outcome.error);
      outcome = TryWrite(rows);
    } catch (const CSqliteException& error) {
      outcome.error = error.Code();
      outcome.message = error.Message();
    }
    if (!outcome.kept.empty()) m_dataMgr.reset();
  }
  if (outcome.kept.empty()) {
    try {
      CheckSize();
    } catch (const CSqliteException&) {
      // The next check tries again.
    }
  }
  return outcome;
}

template <class DataMgr, class Row, class Item>
void CLogFileAccess<DataMgr, Row, Item>::Drain(bool force) {
  std::vector<Row> rows;
  {
    CMutexLock lock(m_mutex.Get(), kFlushWaitMs);
    if (!lock.IsLocked() || (!force && GetTickCount64() < m_retryAt)) return;
    if (m_batch.empty()) {
      LogLosses();
      return;
    }
    rows.swap(m_batch);
    m_inFlight = rows.size();
  }
  Outcome outcome = Write(rows);
  CMutexLock lock(m_mutex.Get(), kFlushWaitMs);
  if (!lock.IsLocked()) {
    // Nowhere to put them back (the mutex was abandoned): they are lost, and said so.
    ETW_LOG(2, kAccessFile, kWriteFunction, u"Event log %s: %u rows could not be written", m_databaseName.c_str(),
            static_cast<ULONG>(outcome.lost + outcome.kept.size()));
    return;
  }
  m_inFlight = 0;
  m_lostRows += static_cast<ULONG>(outcome.lost);
  if (outcome.kept.empty()) {
    m_retryAt = 0;
    m_waitReported = false;
    m_dropReported = false;
    LogLosses();
    return;
  }
  m_batch.insert(m_batch.begin(), outcome.kept.begin(), outcome.kept.end());
  m_retryAt = GetTickCount64() + kRetryAfterMs;
  if (!m_waitReported) {
    m_waitReported = true;
    ETW_LOG(2, kAccessFile, kWriteFunction,
            u"Event log %s cannot be written now (%s, error %d); its rows wait and are written when it can be",
            m_databaseName.c_str(), outcome.message.c_str(), outcome.error);
  }
  Bound();
}

template class CLogFileAccess<CInboundEventDataMgr, _logentry, CInboundEventItem>;
template class CLogFileAccess<COutboundEventDataMgr, _outlogentry, COutboundEventItem>;
