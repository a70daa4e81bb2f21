// CPtxApiEventBase: one kind of event raised to the suite's handlers over the handler
// interface I. On first use it asks the suite's event broker for the handler registered
// for its event id, keeps it in the Global Interface Table and fetches it from there for
// each firing, on the firing thread. The broker is asked without the event's lock held.
// A failed lookup caches nothing, so a handler registered later is found by a later
// firing; for kLookupRetryMs after a failed lookup the broker is not asked again (a
// firing in that time fails at once, unlogged), so that events without a handler do not
// each cost a round to the broker. The owner drops the cached handler when it stops:
// revoked from the table, or only forgotten while Windows shuts down.
#pragma once

#include "shared/base/global_table.h"
#include "shared/logging/logging.h"

#include <comdef.h>
#include <eventbroker/event_broker.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

inline constexpr WCHAR kPtxEventSource[] = u"PTX";

template <class I>
class CPtxApiEventBase {
 public:
  CPtxApiEventBase(LPCWSTR displayName, LPCWSTR eventId) : m_displayName(displayName), m_eventId(eventId) {}
  virtual ~CPtxApiEventBase() { ResetHandler(TRUE); }
  CPtxApiEventBase(const CPtxApiEventBase&) = delete;
  CPtxApiEventBase& operator=(const CPtxApiEventBase&) = delete;

  // Milliseconds after a failed lookup during which the broker is not asked again.
  static constexpr ULONGLONG kLookupRetryMs = 5000;

  // The handler, with a reference for the caller: from the cache, else from the broker
  // (then cached). `quiet` logs no missing handler.
  HRESULT GetHandler(I** handler, BOOL quiet) {
    *handler = nullptr;
    HRESULT hr = S_OK;
    ATL::CComPtr<IGlobalInterfaceTable> table;
    {
      std::lock_guard guard(m_lock);
      table = TableLocked(&hr);
      if (table == nullptr) return hr;
      if (m_cookie != 0) return table->GetInterfaceFromGlobal(m_cookie, __uuidof(I), reinterpret_cast<void**>(handler));
      if (m_lookupFailedAt != 0 && GetTickCount64() - m_lookupFailedAt < kLookupRetryMs) return E_FAIL;
    }
    ATL::CComPtr<IUnknown> found;
    hr = LookUp(quiet, found);
    std::lock_guard guard(m_lock);
    if (FAILED(hr)) {
      m_lookupFailedAt = std::max<ULONGLONG>(GetTickCount64(), 1);
      return hr;
    }
    m_lookupFailedAt = 0;
    // Another firing may have cached the handler meanwhile: that one is used.
    if (m_cookie == 0) {
      hr = table->RegisterInterfaceInGlobal(found, __uuidof(I), &m_cookie);
      if (FAILED(hr)) {
        m_cookie = 0;
        return hr;
      }
    }
    return table->GetInterfaceFromGlobal(m_cookie, __uuidof(I), reinterpret_cast<void**>(handler));
  }

  // Calls `call` (I*) -> HRESULT on the handler; the call's result or the lookup's.
  template <class Call>
  HRESULT Fire(Call call, BOOL quiet = FALSE) {
    ATL::CComPtr<I> handler;
    const HRESULT hr = GetHandler(&handler, quiet);
    if (FAILED(hr)) return hr;
    if (handler == nullptr) return E_FAIL;
    return call(handler.p);
  }

  // Drops the cached handler: with `revoke` it is removed from the table (the cookie
  // cleared only when that works), else only forgotten.
  void ResetHandler(BOOL revoke) {
    std::lock_guard guard(m_lock);
    if (m_cookie == 0) return;
    if (revoke) {
      const ATL::CComPtr<IGlobalInterfaceTable> table = TableLocked();
      if (table == nullptr || FAILED(table->RevokeInterfaceFromGlobal(m_cookie))) return;
    }
    m_cookie = 0;
  }

  // The cached handler's cookie; 0 when none.
  DWORD Cookie() {
    std::lock_guard guard(m_lock);
    return m_cookie;
  }
  const std::u16string& DisplayName() const { return m_displayName; }
  const std::u16string& EventId() const { return m_eventId; }

 private:
  // The process's interface table, had once and then held; null (with `hr` set) while it
  // cannot be had. With m_lock held.
  ATL::CComPtr<IGlobalInterfaceTable> TableLocked(HRESULT* hr = nullptr) {
    if (m_table == nullptr) m_table = GetGlobalTable(hr);
    return m_table;
  }

  // The broker's handler for the event (asked without the lock).
  HRESULT LookUp(BOOL quiet, ATL::CComPtr<IUnknown>& found) {
    ATL::CComPtr<IEventBrokerLookup> broker;
    HRESULT hr = CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerLookup,
                                  reinterpret_cast<void**>(&broker));
    if (FAILED(hr)) {
      ETW_LOG(4, u"PtxApiEvent", u"CPtxApiEventBase::GetHandler", u"Failed to create event broker: 0x%x %s)", hr,
              _com_error(hr).ErrorMessage());
      return hr;
    }
    DWORD detail = 0;
    hr = broker->FindHandler(kPtxEventSource, m_eventId.c_str(), nullptr, 0, __uuidof(I),
                             reinterpret_cast<void**>(&found), &detail);
    if (FAILED(hr) || found == nullptr) {
      if (!quiet) {
        ETW_LOG(4, u"PtxApiEvent", u"CPtxApiEventBase::GetHandler", u"Failed to get handler for %s: 0x%x %s)",
                m_displayName.c_str(), hr, _com_error(hr).ErrorMessage());
      }
      found.Release();
      return E_FAIL;
    }
    return S_OK;
  }

  std::mutex m_lock;  // the table, the cookie and its table entry, the failed lookup's time
  ATL::CComPtr<IGlobalInterfaceTable> m_table;
  DWORD m_cookie = 0;
  ULONGLONG m_lookupFailedAt = 0;  // GetTickCount64 of the last failed lookup; 0 when the last one found it
  std::u16string m_displayName;
  std::u16string m_eventId;
};
