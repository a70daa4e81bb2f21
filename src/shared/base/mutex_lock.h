// A guard that holds a mutex for a scope, when it gets it in time.
#pragma once

#include <windows.h>

class CMutexLock {
 public:
  // Waits up to `timeout` ms for the mutex (not owned by the guard) and holds it only
  // when the wait reports it signalled. A mutex its last owner abandoned is released
  // again at once and not held: the state it guards may be half written.
  CMutexLock(HANDLE mutex, DWORD timeout);
  // Releases the mutex when held.
  ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  bool IsLocked() const { return m_locked; }

 private:
  HANDLE m_mutex;
  bool m_locked = false;
};
