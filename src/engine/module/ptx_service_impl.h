// CPTXServiceImpl: the engine's COM face, class PTXServiceImpl of PtxEvt. The service
// plug-in creates it, starts and stops the engine through IPTXServiceControl, and hands it
// every call its clients make on the service's own class. The object keeps nothing: each
// method asks the module for the engine and forwards to it, to the module (subscribers)
// or to a neighbouring service. Without an engine (before the first start) methods that
// report results fail (E_FAIL, or CO_E_SERVER_EXEC_FAILURE for settings by XML); commands
// return S_OK. Allocation failures give E_OUTOFMEMORY with nothing handed out.
#pragma once

#include "engine/module/ptx_evt_module.h"

#include "idl/ptx_service.h"

#include <atlcom.h>

class ATL_NO_VTABLE CPTXServiceImpl
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CPTXServiceImpl, &CLSID_PTXServiceImpl>,
      public ATL::IDispatchImpl<IPTXService, &IID_IPTXService, &LIBID_ServiceLib, 1, 0>,
      public IPTXService2,
      public IPTXService3,
      public IPTXService4,
      public IPTXService5,
      public IPTXService6,
      public IPTXService7,
      public IPTXPublic,
      public IPTXServiceControl {
 public:
  // The library's own scripts register the class (CPtxEvtModule).
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CPTXServiceImpl)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService3)
  COM_INTERFACE_ENTRY(IPTXService4)
  COM_INTERFACE_ENTRY(IPTXService5)
  COM_INTERFACE_ENTRY(IPTXService6)
  COM_INTERFACE_ENTRY(IPTXService7)
  COM_INTERFACE_ENTRY(IPTXPublic)
  COM_INTERFACE_ENTRY(IPTXServiceControl)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // ---- IPTXService -------------------------------------------------------------------
  STDMETHODIMP ReloadSettings(BOOL checkNetworks, DWORD cookie) override;
  STDMETHODIMP SetReenableTime(LONG minutes) override;
  STDMETHODIMP RemoveQXPermission(BSTR path, LONG reserved, BOOL remove) override;
  STDMETHODIMP Advise(IPTXServiceEvent* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP GetSettingsXml(BSTR* xml) override { return GetSettings(0, xml); }
  STDMETHODIMP SetSettingsXml(BSTR xml, LONG cookie) override { return SetSettings(0, xml, cookie); }
  STDMETHODIMP GetAllTrafficStat(ULONGLONG* t0a, ULONGLONG* t0b, ULONGLONG* t1a, ULONGLONG* t1b, ULONGLONG* t2a,
                                 ULONGLONG* t2b, ULONGLONG* t3a, ULONGLONG* t3b, ULONGLONG* t4a, ULONGLONG* t4b,
                                 ULONGLONG* t5a, ULONGLONG* t5b, ULONGLONG* t6a, ULONGLONG* t6b, ULONGLONG* t7a,
                                 ULONGLONG* t7b, ULONGLONG* t8a, ULONGLONG* t8b, VARIANT* paths, VARIANT* app1a,
                                 VARIANT* app1b, VARIANT* app2a, VARIANT* app2b, VARIANT* s1a, VARIANT* s1b,
                                 VARIANT* s2a, VARIANT* s2b) override;
  STDMETHODIMP GetActiveConnections(VARIANT* processes, VARIANT* ports, VARIANT* addresses,
                                    VARIANT* localPorts) override;
  STDMETHODIMP RestoreDefaults() override { return RestoreDefaults(nullptr); }

  // ---- IPTXService2 ------------------------------------------------------------------
  // Type 1: the defaults file; type 2: the post-scan file; any other: the engine's
  // settings.
  STDMETHODIMP GetSettings(LONG type, BSTR* xml) override;
  STDMETHODIMP SetSettings(LONG type, BSTR xml, LONG cookie) override;
  STDMETHODIMP MergeScanResults() override;

  // ---- IPTXService3 ------------------------------------------------------------------
  STDMETHODIMP RestoreDefaults(BSTR defaultBrowserPath) override;

  // ---- IPTXService4 ------------------------------------------------------------------
  STDMETHODIMP GetApplicationInfo(BSTR path, BOOL withIcon, VARIANT* info) override;
  STDMETHODIMP ResetSolviqueCache() override;
  STDMETHODIMP SaveSolviqueCache() override;
  STDMETHODIMP CheckSolviqueIPRules() override;
  STDMETHODIMP SendDnsFeedback() override;
  STDMETHODIMP EmptyQXCache() override;
  // Only while an automated-test harness drives the machine (else E_ACCESSDENIED, the
  // engine untouched): stops the engine, registers the harness (null: none), binds the
  // components its mode asks for and starts the engine again.
  STDMETHODIMP SetTestInterface(IPTXServiceUT* harness) override;
  // E_ACCESSDENIED outside automated-test mode.
  STDMETHODIMP GetTestInterface(IPTXServiceUT** harness) override;

  // ---- IPTXService5, 6, 7 ------------------------------------------------------------
  STDMETHODIMP UpdateHipsContent() override;
  STDMETHODIMP SyncWindowsFirewallRules() override;
  STDMETHODIMP CheckExpirations() override;
  STDMETHODIMP SubmitDnsFeedback() override;
  STDMETHODIMP MergeOemSettings() override;

  // ---- IPTXPublic --------------------------------------------------------------------
  STDMETHODIMP UpdateApplicationPermission(BSTR path, LONG command, LONG permission, BSTR source) override;

  // ---- IPTXServiceControl ------------------------------------------------------------
  STDMETHODIMP Start() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Ping() override { return S_OK; }
};
