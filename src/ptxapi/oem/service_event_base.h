// CPTXServiceEventBase: the base of a subscriber to the firewall service's change
// notifications (IPTXServiceEvent), over a minimal COM template of its own whose
// reference count never deletes the object: the subscriber lives as a member or on the
// stack of its owner, and the service's references only count.
//
// The derived class handles OnSettingChanged and keeps the cookie of its subscription in
// m_dwCookie; OnServiceShutdown forgets it (the service has let go); destruction with a
// cookie still held unsubscribes from the running service. A subscriber the service
// reaches from another process unsubscribes (Unsubscribe) while it is whole, before its
// own destruction: the service's release of its proxy comes back to it.
#pragma once

#include "idl/ptx_service.h"

#include <atomic>

// QueryInterface answers IUnknown and I; AddRef and Release count (never below 0) and
// never delete the object.
template <class I>
class CPTXCountedComImpl : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != __uuidof(I)) {
      *result = nullptr;
      return E_NOINTERFACE;
    }
    *result = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG count = m_references.load();
    while (count > 0 && !m_references.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? count - 1 : 0;
  }

  ULONG References() const { return m_references.load(); }

 protected:
  CPTXCountedComImpl() = default;
  ~CPTXCountedComImpl() = default;

 private:
  std::atomic<ULONG> m_references{0};
};

class CPTXServiceEventBase : public CPTXCountedComImpl<IPTXServiceEvent> {
 public:
  CPTXServiceEventBase() = default;
  CPTXServiceEventBase(const CPTXServiceEventBase&) = delete;
  CPTXServiceEventBase& operator=(const CPTXServiceEventBase&) = delete;

  // The service ends: the subscription is gone with it.
  STDMETHODIMP OnServiceShutdown() override {
    m_dwCookie = 0;
    return S_OK;
  }

 protected:
  // Unsubscribes (Unsubscribe) when a cookie is still held.
  virtual ~CPTXServiceEventBase();

  // When a cookie is held: forgets it and hands it back to the running service
  // (IPTXService::Unadvise; COM initialised on the calling thread).
  void Unsubscribe();

  std::atomic<DWORD> m_dwCookie{0};
};
