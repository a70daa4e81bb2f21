// CLogFileAccess: what the two event logs' access objects share. Each owns its log's
// unnamed mutex, which guards its batch of pending rows, and its data manager (made at the
// first write), which one writer at a time uses, without the mutex: a writer that waits
// for a busy database holds up nobody who queues a row.
//
// Rows are queued under the mutex; when the batch passes its limit it is written, oldest
// first, in one transaction. A log that turns out damaged is set aside and the rows go to
// a new one. A write that fails for the database (busy, locked by a reader, full, or a log
// that cannot be opened now) keeps every row queued and is tried again with the next row
// after kRetryAfterMs; while it cannot be written the batch holds at most its capacity,
// and beyond it the oldest rows are dropped. A row the database refuses alone is dropped
// alone. After a write the size of the log is checked (at the first write and then every
// 100th): when the pages holding data pass 2 MiB the table is emptied. Rows still pending
// are written when the engine stops (Flush).
//
// Logged: once when a write first fails and rows wait, once when rows must be dropped, and
// after the next write that succeeds (or one that loses rows) the counts of events
// dropped because the mutex stayed taken and of rows that could not be written.
#pragma once

#include "engine/eventlog/event_data_mgrs.h"
#include "shared/base/mutex_lock.h"
#include "shared/base/scoped_handle.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

template <class DataMgr, class Row, class Item>
class CLogFileAccess {
 public:
  static constexpr DWORD kMutexWaitMs = 1000;
  // How long a flush at the engine's stop waits for a writer that holds the log.
  static constexpr DWORD kFlushWaitMs = 10000;
  // Bytes of data pages beyond which the log is emptied.
  static constexpr ULONGLONG kMaxUsedBytes = 0x200000;
  // The size is checked at the first drain and then at every kSizeCheckEvery-th.
  static constexpr unsigned kSizeCheckEvery = 100;
  // Platform milliseconds after a write that failed for the database before the next try.
  static constexpr ULONGLONG kRetryAfterMs = 5000;

  // `flushAbove`: the batch is written when it holds more rows; `capacity`: the most rows
  // it holds while the log cannot be written.
  CLogFileAccess(LPCWSTR databaseName, std::size_t flushAbove, std::size_t capacity);
  virtual ~CLogFileAccess();
  CLogFileAccess(const CLogFileAccess&) = delete;
  CLogFileAccess& operator=(const CLogFileAccess&) = delete;

  // Writes the pending rows now (a failed try keeps them pending).
  void Flush();
  std::size_t PendingCount();

  HANDLE Mutex() const { return m_mutex.Get(); }
  const std::u16string& DatabaseName() const { return m_databaseName; }

 protected:
  // Runs `queue` with the mutex held (waited for at most kMutexWaitMs; else the event is
  // dropped and counted: false), then, the mutex let go, writes the batch when `queue`
  // said it is due.
  template <class Queuer>
  bool Add(Queuer queue) {
    bool due = false;
    {
      CMutexLock lock(m_mutex.Get(), kMutexWaitMs);
      if (!lock.IsLocked()) {
        ++m_droppedEvents;
        return false;
      }
      due = queue();
    }
    if (due) WriteDue();
    return true;
  }
  // With the mutex held: queues the row; true when the batch is due to be written.
  bool Queue(const Row& row);

 private:
  // How a write of rows ended.
  struct Outcome {
    std::size_t lost = 0;  // rows the database refused one by one
    std::vector<Row> kept;  // rows to try again
    int error = 0;         // why they are kept
    std::u16string message;
  };

  // Without the mutex: writes the batch unless another writer is at it.
  void WriteDue();
  // With the writer held: makes the data manager when missing. Throws the open's
  // CSqliteException.
  void EnsureDataMgr();
  // With the writer held, after a write: at the first such write and every 100th after
  // it, empties the log when its data pages pass 2 MiB. Throws.
  void CheckSize();
  // With the writer held and the mutex not: takes the batch, writes it, puts back what
  // must be tried again and logs. `force`: even before the retry time.
  void Drain(bool force);
  // With the writer held: writes the rows in one transaction; a damaged log is set aside
  // and the rows written to a new one.
  Outcome Write(const std::vector<Row>& rows);
  // One try of Write.
  Outcome TryWrite(const std::vector<Row>& rows);
  // With the mutex held: drops the oldest rows beyond the capacity, counting them.
  void Bound();
  // With the mutex held: the summary of what was dropped and lost since the last one.
  void LogLosses();

  Fennrock::CScopedHandle m_mutex;   // guards the batch and the counters below it
  Fennrock::CScopedHandle m_writer;  // guards the data manager and the size check
  std::u16string m_databaseName;
  std::size_t m_flushAbove;
  std::size_t m_capacity;
  std::vector<Row> m_batch;
  std::size_t m_inFlight = 0;     // rows a writer took and has not put back
  ULONGLONG m_retryAt = 0;        // platform ticks; no write before (0: none pending)
  bool m_waitReported = false;    // the failed write that keeps rows was logged
  bool m_dropReported = false;    // dropping at the capacity was logged
  ULONG m_lostRows = 0;           // since the last summary
  std::unique_ptr<DataMgr> m_dataMgr;
  unsigned m_sizeCheckCounter = 0;
  std::atomic<ULONG> m_droppedEvents{0};
};

extern template class CLogFileAccess<CInboundEventDataMgr, _logentry, CInboundEventItem>;
extern template class CLogFileAccess<COutboundEventDataMgr, _outlogentry, COutboundEventItem>;
