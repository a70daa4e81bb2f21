// CPtxApiEventBase: one kind of event raised to the suite's handlers over the handler
// interface I. On first use it asks the suite's event broker for the handler registered
// for its event id, keeps it in the Global Interface Table and fetches it from there for
// each firing, on the firing thread. A failed lookup caches nothing, so a handler
// registered later is found by the next firing. The owner drops the cached handler when
// it stops: revoked from the table, or only forgotten while Windows shuts down.
#pragma once

#include "shared/base/global_table.h"
#include "shared/logging/logging.h"

#include <comdef.h>
#include <eventbroker/event_broker.h>

#include <mutex>
#include <string>

inline constexpr WCHAR kPtxEventSource[] = u"PTX";

template <class I>
class CPtxApiEventBase {
 public:
  CPtxApiEventBase(LPCWSTR displayName, LPCWSTR eventId) : m_displayName(displayName), m_eventId(eventId) {}
  virtual ~CPtxApiEventBase() { ResetHandler(TRUE); }
  CPtxApiEventBase(const CPtxApiEventBase&) = delete;
  CPtxApiEventBase& operator=(const CPtxApiEventBase&) = delete;

  // The handler, with a reference for the caller: from the cache, else from the broker
  // (then cached). `quiet` logs no missing handler.
  HRESULT GetHandler(I** handler, BOOL quiet) {
    *handler = nullptr;
    std::lock_guard guard(m_lock);
    HRESULT hr = S_OK;
    ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable(&hr);
    if (table == nullptr) return hr;
    if (m_cookie == 0) {
      hr = LookUp(*table, quiet);
      if (FAILED(hr)) return hr;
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
      ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable();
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
  // With the lock held: the broker's handler into the table.
  HRESULT LookUp(IGlobalInterfaceTable& table, BOOL quiet) {
    ATL::CComPtr<IEventBrokerLookup> broker;
    HRESULT hr = CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerLookup,
                                  reinterpret_cast<void**>(&broker));
    if (FAILED(hr)) {
      ETW_LOG(4, u"PtxApiEvent", u"CPtxApiEventBase::GetHandler", u"Failed to create event broker: 0x%x %s)", hr,
              _com_error(hr).ErrorMessage());
      return hr;
    }
    ATL::CComPtr<IUnknown> found;
    DWORD detail = 0;
    hr = broker->FindHandler(kPtxEventSource, m_eventId.c_str(), nullptr, 0, __uuidof(I),
                             reinterpret_cast<void**>(&found), &detail);
    if (FAILED(hr) || found == nullptr) {
      if (!quiet) {
        ETW_LOG(4, u"PtxApiEvent", u"CPtxApiEventBase::GetHandler", u"Failed to get handler for %s: 0x%x %s)",
                m_displayName.c_str(), hr, _com_error(hr).ErrorMessage());
      }
      return E_FAIL;
    }
    return table.RegisterInterfaceInGlobal(found, __uuidof(I), &m_cookie);
  }

  std::mutex m_lock;  // the cookie and its table entry
  DWORD m_cookie = 0;
  std::u16string m_displayName;
  std::u16string m_eventId;
};
