// The named worker thread every long-running activity of the engine is built on.
//
// The base starts, names, logs and stops the thread; a derived class supplies the body
// (Proc) and its own queue. The contract:
//   1. The owner constructs the object with its name and calls Start, with a stop event
//      of its own (not owned here) or null (one is made and owned).
//   2. Proc loops while IsRunning, waiting on the stop event with the wake event or
//      events of its own, and returns once the stop event is signalled or the running
//      flag cleared.
//   3. A producer on another thread tests IsRunning, drops its work when the thread is
//      not running, else queues it under the data lock and signals the wake event.
//   4. The owner calls Stop (after signalling its own stop event when it gave one), and
//      may then destroy the object or start it again.
//
// The done event is the join: non-signalled while the body runs (from Start on),
// signalled when the thread has finished with the object.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/base/scoped_handle.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

class CPtxThread {
 public:
  // Throws _com_error when a critical section cannot be initialised. A failure to make
  // an event leaves it null: waits on it then fail at once.
  explicit CPtxThread(LPCWSTR name);
  // Closes the events; does not stop a running thread (owners call Stop first).
  virtual ~CPtxThread();
  CPtxThread(const CPtxThread&) = delete;
  CPtxThread& operator=(const CPtxThread&) = delete;

  // Uses `stopEvent` (not owned), or with null makes an auto-reset one and owns it;
  // then resets the wake and done events, sets the running flag and starts the thread.
  // When the thread cannot be made, the flag is cleared and the done event set again.
  virtual void Start(HANDLE stopEvent);
  // Clears the running flag, signals an owned stop event, waits for the done event
  // while dispatching the calling thread's messages, then closes an owned stop event.
  // Never call it from the thread's own body.
  virtual void Stop();

  // True while a stop event exists, is not signalled and the running flag is set.
  BOOL IsRunning();
  void SetRunning(BOOL running);

 protected:
  // The thread body.
  virtual void Proc() = 0;

  HANDLE StopEvent() const { return m_hStopEvent; }
  // Auto-reset; producers signal it after queueing work.
  HANDLE WakeEvent() const { return m_wakeEvent.get(); }
  // Not used by the base: the derived class's lock for its own data.
  CRITICAL_SECTION& DataLock() { return m_dataLock.Get(); }
  const std::u16string& ThreadName() const { return m_name; }
  // The running thread's id; 0 when none runs.
  DWORD ThreadId() const { return static_cast<DWORD>(m_threadId.load()); }

 private:
  static DWORD WINAPI _Proc(LPVOID self);
  // The running flag, and the stop event when one is given, under the state lock.
  void SetState(HANDLE stopEvent, LONG running);
  // Forgets the stop event and closes it when it is owned, under the state lock.
  void DropStopEvent();

  Fennrock::CCriticalSection m_dataLock;
  Fennrock::CCriticalSection m_stateLock;
  Fennrock::CScopedHandle m_ownedStopEvent;  // the stop event when owned
  HANDLE m_hStopEvent = nullptr;             // the stop event in use; guarded by the state lock
  Fennrock::CScopedHandle m_wakeEvent;
  Fennrock::CScopedHandle m_doneEvent;
  std::atomic<std::uint64_t> m_threadId{0};
  LONG m_running = 0;  // guarded by the state lock
  std::u16string m_name;
};
