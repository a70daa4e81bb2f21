// The engine library's registration: its registry scripts and its event handler with
// the suite's event broker.
#include "engine/module/ptx_evt_module.h"

#include "engine/events/event_ids.h"
#include "shared/logging/logging.h"

#include <comdef.h>
#include <eventbroker/event_broker.h>

namespace {

constexpr WCHAR kModuleFile[] = u"PtxEvt.cpp";

// The events the library's handler takes, in the order they are registered and removed,
// each written as the broker has always been given it (the eighth without braces).
constexpr LPCWSTR kHandledEventIds[] = {
    kBlockedIncomingIPv6EventId,
    kBlockedIncoming3EventId,
    kBlockedOutgoingEventId,
    kIntrusionEventId,
    kApplicationEventId,
    kNewNetworkEventId,
    kServiceEventId,
    u"1E7BB0EE-8898-48e0-9F46-11DA0C95625C",
    kSolviqueEventId,
    kHipsEventId,
    u"{E24B62F6-EA17-4b97-9E25-801115CF0B26}",
};

constexpr int kClassTextLength = 64;

}  // namespace

HRESULT CPtxEvtModule::RegisterEventHandler(BOOL doRegister) {
  ATL::CComPtr<IEventBrokerRegistration> broker;
  HRESULT hr = CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerRegistration,
                                reinterpret_cast<void**>(&broker));
  if (FAILED(hr)) return hr;
  DWORD result = 0;
  hr = broker->BeginRegistration(u"PTX", &result);
  if (hr != S_OK) return hr;
  // A problem the broker reports only in its result fails the registration too.
  if ((result & kSuiteResultProblemMask) != 0) return E_FAIL;

  ATL::CComBSTR handlerClass(kClassTextLength);
  if (handlerClass.m_str == nullptr) return E_OUTOFMEMORY;
  if (StringFromGUID2(CLSID_PtxpAPIImpl, handlerClass.m_str, kClassTextLength) == 0) return E_OUTOFMEMORY;
  for (LPCWSTR eventId : kHandledEventIds) {
    if (doRegister) {
      broker->RegisterHandler(eventId, handlerClass.m_str, 0, &result);
    } else {
      broker->UnregisterHandler(eventId, handlerClass.m_str, &result);
    }
  }
  result = 0;
  hr = broker->CommitRegistration(&result);
  if (hr == S_OK && (result & kSuiteResultProblemMask) != 0) return E_FAIL;
  return hr;
}

HRESULT CPtxEvtModule::RegisterServerAndHandler() {
  HRESULT hr = S_OK;
  for (const UINT script : {kAppIdScript, kHandlerClassScript, kServiceClassScript}) {
    hr = UpdateRegistryFromResource(script, TRUE);
    if (FAILED(hr)) break;
  }
  const HRESULT handler = RegisterEventHandler(TRUE);
  if (FAILED(handler)) {
    ETW_LOG(4, kModuleFile, u"DllRegisterServer", u"Unable to register as event handler: 0x%x [%s]", handler,
            _com_error(handler).ErrorMessage());
  }
  return hr;
}

HRESULT CPtxEvtModule::UnregisterServerAndHandler() {
  const HRESULT handler = RegisterEventHandler(FALSE);
  if (FAILED(handler)) {
    ETW_LOG(4, kModuleFile, u"DllUnregisterServer", u"Unable to unregister as event handler: 0x%x [%s]", handler,
            _com_error(handler).ErrorMessage());
  }
  HRESULT hr = S_OK;
  for (const UINT script : {kServiceClassScript, kHandlerClassScript, kAppIdScript}) {
    const HRESULT removed = UpdateRegistryFromResource(script, FALSE);
    if (FAILED(removed) && SUCCEEDED(hr)) hr = removed;
  }
  return hr;
}
