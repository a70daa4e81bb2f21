// The firewall service's COM object (class PTXService, "HvPTXSvc Class"): every method of
// the service's interfaces is handed, with its arguments unchanged, to the same method of
// the engine's service implementation, and its result comes back unchanged. The object
// keeps nothing of its own: each call asks the module for the engine's interface (taking
// the module's lock only for that), so a call before the engine exists, or after it was
// stopped, fails with E_POINTER, and a call after a restart reaches the new engine.
// IPTXServiceControl is the module's own and not answered here.
//
// The test backdoor (IPTXService4::SetTestInterface and GetTestInterface) is handed on
// only while an automated-test harness drives the machine (IsAutomatedTestMode); else it
// fails with E_ACCESSDENIED and logs one line. SetTestInterface restarts the engine, so
// it goes through the module's restart (one at a time, never while the service stops).
#pragma once

#include "service/ptx_module.h"

#include "idl/ptx_service.h"

#include <atlcom.h>

// The engine's interface I for a call, or why there is none.
template <class I, class... Params, class... Args>
HRESULT PtxForwardToEngine(HRESULT (STDMETHODCALLTYPE I::*method)(Params...), Args... args) {
  I* engine = nullptr;
  HRESULT hr = static_cast<CPTXModule*>(ATL::_pAtlModule)->GetEngineInterface(__uuidof(I),
                                                                               reinterpret_cast<void**>(&engine));
  if (FAILED(hr)) return hr;
  hr = (engine->*method)(args...);
  engine->Release();
  return hr;
}

// A call that restarts the engine, serialised with the service's stop by the module.
template <class I, class... Params, class... Args>
HRESULT PtxRestartEngineWith(HRESULT (STDMETHODCALLTYPE I::*method)(Params...), Args... args) {
  return static_cast<CPTXModule*>(ATL::_pAtlModule)->RestartEngine(__uuidof(I), [&](void* engine) {
    return (static_cast<I*>(engine)->*method)(args...);
  });
}

// E_ACCESSDENIED (logged) outside automated-test mode, else S_OK.
HRESULT PtxCheckTestBackdoor(LPCWSTR method);

class ATL_NO_VTABLE CPTXService : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                  public ATL::CComCoClass<CPTXService, &CLSID_PTXService>,
                                  public ATL::IDispatchImpl<IPTXService, &IID_IPTXService, &LIBID_ServiceLib, 1, 0>,
                                  public IPTXService2,
                                  public IPTXService3,
                                  public IPTXService4,
                                  public IPTXService5,
                                  public IPTXService6,
                                  public IPTXService7,
                                  public IPTXPublic {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)

  BEGIN_COM_MAP(CPTXService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService3)
  COM_INTERFACE_ENTRY(IPTXService4)
  COM_INTERFACE_ENTRY(IPTXService5)
  COM_INTERFACE_ENTRY(IPTXService6)
  COM_INTERFACE_ENTRY(IPTXService7)
  COM_INTERFACE_ENTRY(IPTXPublic)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // ---- IPTXService -------------------------------------------------------------------
  STDMETHODIMP ReloadSettings(BOOL checkNetworks, DWORD cookie) override {
    return PtxForwardToEngine(&IPTXService::ReloadSettings, checkNetworks, cookie);
  }
  STDMETHODIMP SetReenableTime(LONG minutes) override {
    return PtxForwardToEngine(&IPTXService::SetReenableTime, minutes);
  }
  STDMETHODIMP RemoveQXPermission(BSTR path, LONG reserved, BOOL remove) override {
    return PtxForwardToEngine(&IPTXService::RemoveQXPermission, path, reserved, remove);
  }
  STDMETHODIMP Advise(IPTXServiceEvent* sink, DWORD* cookie) override {
    return PtxForwardToEngine(&IPTXService::Advise, sink, cookie);
  }
  STDMETHODIMP Unadvise(DWORD cookie) override { return PtxForwardToEngine(&IPTXService::Unadvise, cookie); }
  STDMETHODIMP GetSettingsXml(BSTR* xml) override { return PtxForwardToEngine(&IPTXService::GetSettingsXml, xml); }
  STDMETHODIMP SetSettingsXml(BSTR xml, LONG cookie) override {
    return PtxForwardToEngine(&IPTXService::SetSettingsXml, xml, cookie);
  }
  STDMETHODIMP GetAllTrafficStat(ULONGLONG* t0a, ULONGLONG* t0b, ULONGLONG* t1a, ULONGLONG* t1b, ULONGLONG* t2a,
                                 ULONGLONG* t2b, ULONGLONG* t3a, ULONGLONG* t3b, ULONGLONG* t4a, ULONGLONG* t4b,
                                 ULONGLONG* t5a, ULONGLONG* t5b, ULONGLONG* t6a, ULONGLONG* t6b, ULONGLONG* t7a,
                                 ULONGLONG* t7b, ULONGLONG* t8a, ULONGLONG* t8b, VARIANT* paths, VARIANT* app1a,
                                 VARIANT* app1b, VARIANT* app2a, VARIANT* app2b, VARIANT* s1a, VARIANT* s1b,
                                 VARIANT* s2a, VARIANT* s2b) override {
    return PtxForwardToEngine(&IPTXService::GetAllTrafficStat, t0a, t0b, t1a, t1b, t2a, t2b, t3a, t3b, t4a, t4b, t5a,
                              t5b, t6a, t6b, t7a, t7b, t8a, t8b, paths, app1a, app1b, app2a, app2b, s1a, s1b, s2a,
                              s2b);
  }
  STDMETHODIMP GetActiveConnections(VARIANT* processes, VARIANT* ports, VARIANT* addresses,
                                    VARIANT* localPorts) override {
    return PtxForwardToEngine(&IPTXService::GetActiveConnections, processes, ports, addresses, localPorts);
  }
  STDMETHODIMP RestoreDefaults() override { return PtxForwardToEngine(&IPTXService::RestoreDefaults); }

  // ---- IPTXService2 ------------------------------------------------------------------
  STDMETHODIMP GetSettings(LONG type, BSTR* xml) override {
    return PtxForwardToEngine(&IPTXService2::GetSettings, type, xml);
  }
  STDMETHODIMP SetSettings(LONG type, BSTR xml, LONG cookie) override {
    return PtxForwardToEngine(&IPTXService2::SetSettings, type, xml, cookie);
  }
  STDMETHODIMP MergeScanResults() override { return PtxForwardToEngine(&IPTXService2::MergeScanResults); }

  // ---- IPTXService3 ------------------------------------------------------------------
  STDMETHODIMP RestoreDefaults(BSTR defaultBrowserPath) override {
    return PtxForwardToEngine(&IPTXService3::RestoreDefaults, defaultBrowserPath);
  }

  // ---- IPTXService4 ------------------------------------------------------------------
  STDMETHODIMP GetApplicationInfo(BSTR path, BOOL withIcon, VARIANT* info) override {
    return PtxForwardToEngine(&IPTXService4::GetApplicationInfo, path, withIcon, info);
  }
  STDMETHODIMP ResetSolviqueCache() override { return PtxForwardToEngine(&IPTXService4::ResetSolviqueCache); }
  STDMETHODIMP SaveSolviqueCache() override { return PtxForwardToEngine(&IPTXService4::SaveSolviqueCache); }
  STDMETHODIMP CheckSolviqueIPRules() override { return PtxForwardToEngine(&IPTXService4::CheckSolviqueIPRules); }
  STDMETHODIMP SendDnsFeedback() override { return PtxForwardToEngine(&IPTXService4::SendDnsFeedback); }
  STDMETHODIMP EmptyQXCache() override { return PtxForwardToEngine(&IPTXService4::EmptyQXCache); }
  STDMETHODIMP SetTestInterface(IPTXServiceUT* harness) override {
    const HRESULT allowed = PtxCheckTestBackdoor(u"CPTXService::SetTestInterface");
    return FAILED(allowed) ? allowed : PtxRestartEngineWith(&IPTXService4::SetTestInterface, harness);
  }
  STDMETHODIMP GetTestInterface(IPTXServiceUT** harness) override {
    const HRESULT allowed = PtxCheckTestBackdoor(u"CPTXService::GetTestInterface");
    return FAILED(allowed) ? allowed : PtxForwardToEngine(&IPTXService4::GetTestInterface, harness);
  }

  // ---- IPTXService5, 6, 7 ------------------------------------------------------------
  STDMETHODIMP UpdateHipsContent() override { return PtxForwardToEngine(&IPTXService5::UpdateHipsContent); }
  STDMETHODIMP SyncWindowsFirewallRules() override {
    return PtxForwardToEngine(&IPTXService6::SyncWindowsFirewallRules);
  }
  STDMETHODIMP CheckExpirations() override { return PtxForwardToEngine(&IPTXService6::CheckExpirations); }
  STDMETHODIMP SubmitDnsFeedback() override { return PtxForwardToEngine(&IPTXService6::SubmitDnsFeedback); }
  STDMETHODIMP MergeOemSettings() override { return PtxForwardToEngine(&IPTXService7::MergeOemSettings); }

  // ---- IPTXPublic --------------------------------------------------------------------
  STDMETHODIMP UpdateApplicationPermission(BSTR path, LONG command, LONG permission, BSTR source) override {
    return PtxForwardToEngine(&IPTXPublic::UpdateApplicationPermission, path, command, permission, source);
  }
};
