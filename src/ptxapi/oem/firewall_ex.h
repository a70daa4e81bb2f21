// CHvPersonalFirewallEx (coclass HvPersonalFirewallConfigOEM): the OEM facade, one object
// per process (a singleton class factory). It serves the OEM settings (category 115)
// itself, writable, and forwards every other category and Enable, Disable and UpdateOEM
// to PtxApi's configuration root, which it creates on the first call that needs it (under
// the module's lock, so that threads calling at once make one) and keeps. UpdateData
// tells a service at least as new as the facade to merge the OEM settings.
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/mi_dispatch.h"

#include <atlbase.h>
#include <atlcom.h>

class ATL_NO_VTABLE CHvPersonalFirewallEx
    : public IMIDispatchImpl<IHvFW>,
      public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CHvPersonalFirewallEx, &CLSID_HvPersonalFirewallConfigOEM> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_CLASSFACTORY_SINGLETON(CHvPersonalFirewallEx)

  BEGIN_COM_MAP(CHvPersonalFirewallEx)
  COM_INTERFACE_ENTRY(IHvFW)
  COM_INTERFACE_ENTRY(IHvConfigCategory)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetConfig(LONG lConfigCatID, VARIANT* pvDisp, LONG* plResult) override;
  STDMETHODIMP Enable(LONG* plResult) override;
  STDMETHODIMP Disable(LONG* plResult) override;
  STDMETHODIMP UpdateOEM(LONG* plResult) override;
  // HVERROR_SUCCESS without notifying a service older than the facade; HVERROR_FAILED
  // when a version cannot be read; else "CfgUpdate" = 1 and the service's
  // MergeOemSettings, whose HRESULT is the result (or the registry's failure).
  STDMETHODIMP UpdateData(LONG* plResult) override;

 private:
  // The forwarding target, made now when there is none: null when it cannot be made.
  ATL::CComPtr<IHvFW> Target();
  HRESULT GetOemSettings(VARIANT* pvDisp, LONG* plResult);

  ATL::CComPtr<IHvFW> m_target;  // under the module's lock
};

// The OEM facade module's lock (a critical section of the image, made when it loads).
CRITICAL_SECTION& OemModuleLock();
