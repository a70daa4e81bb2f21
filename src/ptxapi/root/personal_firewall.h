// CHvPersonalFirewall (coclass HvPersonalFirewallConfig): the configuration root. It
// reads its own settings copy through the service when it is made and hands out, by
// category id, configuration objects that share that copy; Enable and Disable switch the
// firewall in the copy and save it.
//
// GetConfig starts a stopped service for every category but 114 (which answers
// HVERROR_SERVICE_NOT_RUNNING instead and never starts it) and 115 (the OEM settings,
// read from their file without the service); an id that is no category still starts it.
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/mi_dispatch.h"
#include "ptxapi/templates/ptx_api_settings.h"

#include <atlbase.h>
#include <atlcom.h>

class ATL_NO_VTABLE CHvPersonalFirewall
    : public IMIDispatchImpl<IHvFW>,
      public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CHvPersonalFirewall, &CLSID_HvPersonalFirewallConfig> {
 public:
  // The module's script registers the class.
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CHvPersonalFirewall)
  COM_INTERFACE_ENTRY(IHvFW)
  COM_INTERFACE_ENTRY(IHvConfigCategory)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Reads the settings copy (push to the service on, cookie 0, saving on apply).
  HRESULT FinalConstruct();

  STDMETHODIMP GetConfig(LONG lConfigCatID, VARIANT* pvDisp, LONG* plResult) override;
  STDMETHODIMP Enable(LONG* plResult) override;
  STDMETHODIMP Disable(LONG* plResult) override;
  // Does nothing (the result is not written).
  STDMETHODIMP UpdateOEM(LONG* plResult) override;
  // HVERROR_SUCCESS, nothing else.
  STDMETHODIMP UpdateData(LONG* plResult) override;

  CPtxApiSettings* Settings() const { return m_settings.get(); }

 private:
  CPtxRefPtr<CPtxApiSettings> m_settings;
};
