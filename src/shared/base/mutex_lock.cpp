#include "shared/base/mutex_lock.h"

CMutexLock::CMutexLock(HANDLE mutex, DWORD timeout) : m_mutex(mutex) {
  const DWORD wait = WaitForSingleObject(m_mutex, timeout);
  m_locked = wait == WAIT_OBJECT_0;
  // The wait made this thread the owner; left so, the mutex would stay taken for good.
  if (wait == WAIT_ABANDONED) ReleaseMutex(m_mutex);
}

CMutexLock::~CMutexLock() {
  if (m_locked) ReleaseMutex(m_mutex);
}
