// CHvLock: a recursive critical section that counts how often it is held; CHvLockGuard
// holds one for a scope (or until Unlock).
#pragma once

#include "shared/base/critical_section.h"

#include <windows.h>

class CHvLock {
 public:
  CHvLock() = default;
  virtual ~CHvLock() = default;
  CHvLock(const CHvLock&) = delete;
  CHvLock& operator=(const CHvLock&) = delete;

  void Lock() {
    EnterCriticalSection(&m_section.Get());
    ++m_count;
  }
  void Unlock() {
    --m_count;
    LeaveCriticalSection(&m_section.Get());
  }
  // Entries held (by the holding thread; read it only while holding the lock).
  LONG Count() const { return m_count; }

 private:
  Fennrock::CCriticalSection m_section;
  LONG m_count = 0;
};

class CHvLockGuard {
 public:
  explicit CHvLockGuard(CHvLock* lock) : m_lock(lock) { m_lock->Lock(); }
  ~CHvLockGuard() { Unlock(); }
  CHvLockGuard(const CHvLockGuard&) = delete;
  CHvLockGuard& operator=(const CHvLockGuard&) = delete;

  // Leaves the lock once; later calls do nothing.
  void Unlock() {
    if (m_lock != nullptr) m_lock->Unlock();
    m_lock = nullptr;
  }

 private:
  CHvLock* m_lock;
};
