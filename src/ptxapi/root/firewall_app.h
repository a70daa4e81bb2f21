// CHvPersonalFirewallApp (coclass HvPersonalFirewallApp): the firewall service as an
// application - its state, start and stop - and the firewall's on/off value stored with
// a start or stop (Enable). It reads its own settings copy when it is made.
//
// GetState answers HVAPP_STATE_RUNNING for a state that cannot be read (callers rely on
// it); Enable stores the value given as it is, 2 included.
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/mi_dispatch.h"
#include "ptxapi/templates/ptx_api_settings.h"

#include <atlbase.h>
#include <atlcom.h>

class ATL_NO_VTABLE CHvPersonalFirewallApp
    : public IMIDispatchImpl<IHvApp2>,
      public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CHvPersonalFirewallApp, &CLSID_HvPersonalFirewallApp> {
 public:
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CHvPersonalFirewallApp)
  COM_INTERFACE_ENTRY(IHvApp2)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();

  STDMETHODIMP GetState(ULONG* pdwState, LONG* plResult) override;
  // Starts the service (not 0) or stops it (0); after success the value goes into the
  // settings copy and is saved (HVERROR_FAILED when the save fails). A failed start or
  // stop stores nothing.
  STDMETHODIMP Enable(LONG bEnable, LONG* plResult) override;
  STDMETHODIMP Start(LONG* plResult) override;
  STDMETHODIMP Shutdown(LONG* plResult) override;

  CPtxApiSettings* Settings() const { return m_settings.get(); }

  // The application state of a service-control-manager state.
  static ULONG AppStateOf(DWORD serviceState);

 private:
  CPtxRefPtr<CPtxApiSettings> m_settings;
};

// CHvPersonalFirewallVersion (coclass HvPersonalFirewallVersion): both methods answer
// S_OK and write nothing.
class ATL_NO_VTABLE CHvPersonalFirewallVersion
    : public IMIDispatchImpl<IHvVersion>,
      public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CHvPersonalFirewallVersion, &CLSID_HvPersonalFirewallVersion> {
 public:
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CHvPersonalFirewallVersion)
  COM_INTERFACE_ENTRY(IHvVersion)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetVersion(LPWSTR*, LONG*) override { return S_OK; }
  STDMETHODIMP CheckComponents(LPWSTR*, LONG*) override { return S_OK; }
};
