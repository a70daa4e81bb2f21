// A critical section for the life of its owner, and the guard that holds one for a scope.
// Critical sections are recursive.
#pragma once

#include <windows.h>

namespace Fennrock {

class CCriticalSection {
 public:
  // Throws _com_error with the thread's last error when the section cannot be initialised.
  CCriticalSection();
  ~CCriticalSection() { DeleteCriticalSection(&m_section); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  CRITICAL_SECTION& Get() { return m_section; }

 private:
  CRITICAL_SECTION m_section{};
};

// Holds a critical section (of any owner) for a scope.
class CSectionLock {
 public:
  explicit CSectionLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
  ~CSectionLock() { LeaveCriticalSection(&m_section); }
  CSectionLock(const CSectionLock&) = delete;
  CSectionLock& operator=(const CSectionLock&) = delete;

 private:
  CRITICAL_SECTION& m_section;
};

}  // namespace Fennrock
