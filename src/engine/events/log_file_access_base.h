// CLogFileAccess: what the two event logs' access objects share. Each owns its log's
// unnamed mutex, its batch of pending rows and its data manager (made at the first
// write). Rows are queued under the mutex; when the batch passes its limit it is drained
// into the database, oldest first, in one transaction: a row that fails is dropped alone.
// After a drain the size of the log is checked (at the first drain and then every 100th):
// when the pages holding data pass 2 MiB the table is emptied. Rows still pending are
// written when the engine stops (Flush). Events dropped because
// the mutex stayed taken and rows lost to a failed open or insert are counted and logged
// once per drain.
#pragma once

#include "engine/eventlog/event_data_mgrs.h"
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
  // How long a flush at the engine's stop waits for a writer that holds the mutex.
  static constexpr DWORD kFlushWaitMs = 10000;
  // Bytes of data pages beyond which the log is emptied.
  static constexpr ULONGLONG kMaxUsedBytes = 0x200000;
  // The size is checked at the first drain and then at every kSizeCheckEvery-th.
  static constexpr unsigned kSizeCheckEvery = 100;

  CLogFileAccess(LPCWSTR databaseName, std::size_t flushAbove);
  virtual ~CLogFileAccess();
  CLogFileAccess(const CLogFileAccess&) = delete;
  CLogFileAccess& operator=(const CLogFileAccess&) = delete;

  // Writes the pending rows now.
  void Flush();
  std::size_t PendingCount();

  HANDLE Mutex() const { return m_mutex.get(); }
  const std::u16string& DatabaseName() const { return m_databaseName; }

 protected:
  // With the mutex held: queues the row and drains the batch when it passed its limit.
  void Queue(const Row& row);
  // An event dropped because the mutex could not be had in time.
  void NoteDropped() { ++m_droppedEvents; }

 private:
  // With the mutex held: makes the data manager when missing. Throws the open's
  // CSqliteException.
  void EnsureDataMgr();
  // With the mutex held, after a drain that wrote: at the first such drain and every
  // 100th after it, empties the log when its data pages pass 2 MiB. Throws.
  void CheckSize();
  // With the mutex held: writes the batch in one transaction, checks the size, logs
  // what was dropped or lost.
  void Drain();

  Fennrock::CScopedHandle m_mutex;
  std::u16string m_databaseName;
  std::size_t m_flushAbove;
  std::vector<Row> m_batch;  // guarded by m_mutex
  std::unique_ptr<DataMgr> m_dataMgr;
  unsigned m_sizeCheckCounter = 0;
  std::atomic<ULONG> m_droppedEvents{0};
};

extern template class CLogFileAccess<CInboundEventDataMgr, _logentry, CInboundEventItem>;
extern template class CLogFileAccess<COutboundEventDataMgr, _outlogentry, COutboundEventItem>;
