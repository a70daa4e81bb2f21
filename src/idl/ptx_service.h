// The firewall service's COM object and the interfaces its clients reach it through.
// Methods stand in vtable order; every method returns an HRESULT.
#pragma once

#include <oaidl.h>
#include <objbase.h>

// A subscriber to the service's change notifications.
struct IPTXServiceEvent : IUnknown {
  STDMETHOD(OnSettingChanged)(ULONG mask) PURE;
  STDMETHOD(OnServiceShutdown)() PURE;
};
DECLARE_INTERFACE_IID(IPTXServiceEvent, "CF39EE98-3E34-4A24-87D2-DCE94B41CAEA")

// The automated-test harness that drives the service in test mode.
struct IPTXServiceUT : IUnknown {
  STDMETHOD(GetMode)(LONG* mode) PURE;
  STDMETHOD(GetRequest)(VARIANT* request) PURE;
  STDMETHOD(SetResponse)(VARIANT* response) PURE;
};
DECLARE_INTERFACE_IID(IPTXServiceUT, "E1FCFA48-AE98-4FC9-A87C-242545CE5E34")

// Dual: its own methods follow those of IDispatch.
struct IPTXService : IDispatch {
  STDMETHOD(ReloadSettings)(BOOL checkNetworks, DWORD cookie) PURE;
  STDMETHOD(SetReenableTime)(LONG minutes) PURE;
  STDMETHOD(RemoveQXPermission)(BSTR path, LONG reserved, BOOL remove) PURE;
  STDMETHOD(Advise)(IPTXServiceEvent* sink, DWORD* cookie) PURE;
  STDMETHOD(Unadvise)(DWORD cookie) PURE;
  STDMETHOD(GetSettingsXml)(BSTR* xml) PURE;
  STDMETHOD(SetSettingsXml)(BSTR xml, LONG cookie) PURE;
  // Nine totals of two counters each (first and second counter of each in turn), then
  // the application paths, the four columns of the applications' two series (arrays of
  // arrays) and the four columns of the two global series.
  STDMETHOD(GetAllTrafficStat)(ULONGLONG* total0a, ULONGLONG* total0b, ULONGLONG* total1a, ULONGLONG* total1b,
                               ULONGLONG* total2a, ULONGLONG* total2b, ULONGLONG* total3a, ULONGLONG* total3b,
                               ULONGLONG* total4a, ULONGLONG* total4b, ULONGLONG* total5a, ULONGLONG* total5b,
                               ULONGLONG* total6a, ULONGLONG* total6b, ULONGLONG* total7a, ULONGLONG* total7b,
                               ULONGLONG* total8a, ULONGLONG* total8b, VARIANT* paths, VARIANT* appSeries1a,
                               VARIANT* appSeries1b, VARIANT* appSeries2a, VARIANT* appSeries2b, VARIANT* series1a,
                               VARIANT* series1b, VARIANT* series2a, VARIANT* series2b) PURE;
  // Parallel arrays: process names, ports, remote addresses, local-port flags.
  STDMETHOD(GetActiveConnections)(VARIANT* processes, VARIANT* ports, VARIANT* addresses, VARIANT* localPorts) PURE;
  STDMETHOD(RestoreDefaults)() PURE;
};
DECLARE_INTERFACE_IID(IPTXService, "B49D9D31-4729-42B8-B9F9-304491707714")

struct IPTXService2 : IUnknown {
  STDMETHOD(GetSettings)(LONG type, BSTR* xml) PURE;
  STDMETHOD(SetSettings)(LONG type, BSTR xml, LONG cookie) PURE;
  STDMETHOD(MergeScanResults)() PURE;
};
DECLARE_INTERFACE_IID(IPTXService2, "81B51C58-9A25-4EFD-8D02-C446640ECCDA")

struct IPTXService3 : IUnknown {
  STDMETHOD(RestoreDefaults)(BSTR defaultBrowserPath) PURE;
};
DECLARE_INTERFACE_IID(IPTXService3, "3672F1AD-2047-4B29-B2EE-51B0B80CB8AF")

struct IPTXService4 : IUnknown {
  STDMETHOD(GetApplicationInfo)(BSTR path, BOOL withIcon, VARIANT* info) PURE;
  STDMETHOD(ResetSolviqueCache)() PURE;
  STDMETHOD(SaveSolviqueCache)() PURE;
  STDMETHOD(CheckSolviqueIPRules)() PURE;
  STDMETHOD(SendDnsFeedback)() PURE;
  STDMETHOD(EmptyQXCache)() PURE;
  STDMETHOD(SetTestInterface)(IPTXServiceUT* harness) PURE;
  STDMETHOD(GetTestInterface)(IPTXServiceUT** harness) PURE;
};
DECLARE_INTERFACE_IID(IPTXService4, "A21F0299-9681-4FD0-8EE4-74B3AF54D6A0")

struct IPTXService5 : IUnknown {
  STDMETHOD(UpdateHipsContent)() PURE;
};
DECLARE_INTERFACE_IID(IPTXService5, "B83A062E-59F2-4BB3-86A8-C289691A412E")

struct IPTXService6 : IUnknown {
  STDMETHOD(SyncWindowsFirewallRules)() PURE;
  STDMETHOD(CheckExpirations)() PURE;
  STDMETHOD(SubmitDnsFeedback)() PURE;
};
DECLARE_INTERFACE_IID(IPTXService6, "712668BC-3C9F-4AA2-9488-40649F40C532")

struct IPTXService7 : IUnknown {
  STDMETHOD(MergeOemSettings)() PURE;
};
DECLARE_INTERFACE_IID(IPTXService7, "60CCDA22-6301-439F-897B-08806DA744F2")

// What outside sources may ask of the firewall.
struct IPTXPublic : IUnknown {
  STDMETHOD(UpdateApplicationPermission)(BSTR path, LONG command, LONG permission, BSTR source) PURE;
};
DECLARE_INTERFACE_IID(IPTXPublic, "0A04E5B9-0440-4C72-B490-158E7826D2BB")

// The type library of the service's interfaces (IPTXService is its dual interface).
inline constexpr GUID LIBID_ServiceLib = plat::com::GuidFromText("71296232-CA76-43AD-99D9-2CC16F2A7455");

// The service object: a local server in the firewall service's process.
class PTXService;
DECLARE_CLASS_CLSID(PTXService, "DB4FBF4C-8F23-4FD5-97CB-84020AE74965")

// The engine's service implementation as the service module drives it: started when the
// service has started, stopped when it stops, pinged when a user session changes.
struct IPTXServiceControl : IUnknown {
  STDMETHOD(Start)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Ping)() PURE;
};
DECLARE_INTERFACE_IID(IPTXServiceControl, "31C70FE0-7B7C-45DC-80C8-5927697E2C40")

// The engine's service implementation in the engine library PtxEvt.
class PTXServiceImpl;
DECLARE_CLASS_CLSID(PTXServiceImpl, "83EEF1DB-16A2-426F-843D-85A5348337C1")
