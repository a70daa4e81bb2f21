// ATL's critical sections and thread models.
#pragma once

#include <win32/kernel/critical_section.h>
#include <win32/kernel/interlocked.h>
#include <winerror.h>

namespace ATL {

// Nothing is set up by the constructor: Init must run before Lock or Unlock, and Term ends it.
class CComCriticalSection {
 public:
  CComCriticalSection() : m_sec{} {}
  HRESULT Lock() {
    EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() {
    LeaveCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Init() {
    InitializeCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Term() {
    DeleteCriticalSection(&m_sec);
    return S_OK;
  }
  CRITICAL_SECTION m_sec;
};

class CComAutoCriticalSection : public CComCriticalSection {
 public:
  // The section is usable for the whole lifetime of the object.
  CComAutoCriticalSection() { Init(); }
  ~CComAutoCriticalSection() { Term(); }
  CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
  CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
};

// Initialised by Init, deleted by its destructor only when Init ran.
class CComSafeDeleteCriticalSection : public CComCriticalSection {
 public:
  CComSafeDeleteCriticalSection() = default;
  ~CComSafeDeleteCriticalSection() {
    // Calls this class's own Term, which does nothing once the section has been deleted, so an
    // earlier explicit Term is not repeated.
    if (m_bInitialized) Term();
  }
  CComSafeDeleteCriticalSection(const CComSafeDeleteCriticalSection&) = delete;
  CComSafeDeleteCriticalSection& operator=(const CComSafeDeleteCriticalSection&) = delete;
  HRESULT Init() {
    const HRESULT hr = CComCriticalSection::Init();
    m_bInitialized = SUCCEEDED(hr);
    return hr;
  }
  // Can be called more than once; only the first call after a successful Init deletes the section.
  HRESULT Term() {
    if (!m_bInitialized) return S_OK;
    m_bInitialized = false;
    return CComCriticalSection::Term();
  }
  bool m_bInitialized = false;
};

class CComAutoDeleteCriticalSection : public CComSafeDeleteCriticalSection {};

// Its members do nothing and always succeed, for models that need no locking.
class CComFakeCriticalSection {
 public:
  HRESULT Lock() { return S_OK; }
  HRESULT Unlock() { return S_OK; }
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
};

// Holds a lock for a scope.
template <class Section>
class CComCritSecLock {
 public:
  explicit CComCritSecLock(Section& section, bool initialLock = true) : m_cs(section) {
    // With `initialLock` false, the caller takes the lock later by calling Lock.
    if (initialLock) Lock();
  }
  ~CComCritSecLock() {
    // Only a lock that was taken successfully and not yet released is released here.
    if (m_bLocked) Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;
  HRESULT Lock() {
    const HRESULT hr = m_cs.Lock();
    m_bLocked = SUCCEEDED(hr);
    return hr;
  }
  // Calls the section's Unlock without checking `m_bLocked`, so it may only be used while this
  // object holds the lock.
  void Unlock() {
    m_cs.Unlock();
    m_bLocked = false;
  }

 private:
  Section& m_cs;
  bool m_bLocked = false;
};

// Reference counts change atomically, but its critical sections do nothing.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  // Interlocked counting, returning the count after the change.
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  using AutoCriticalSection = CComAutoCriticalSection;
  using AutoDeleteCriticalSection = CComAutoDeleteCriticalSection;
  using CriticalSection = CComCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

class CComSingleThreadModel {
 public:
  // Plain increment and decrement without atomic operations, for objects used from a single
  // thread.
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(++(*p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--(*p)); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using AutoDeleteCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

}  // namespace ATL
