// The firewall service's COM object and the interfaces its clients reach it through.
// Methods stand in vtable order. An interface declared here ends with the last method
// its present clients call; the service's own declarations continue each table.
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
};
DECLARE_INTERFACE_IID(IPTXService, "B49D9D31-4729-42B8-B9F9-304491707714")

struct IPTXService2 : IUnknown {
  STDMETHOD(GetSettings)(LONG type, BSTR* xml) PURE;
  STDMETHOD(SetSettings)(LONG type, BSTR xml, LONG cookie) PURE;
};
DECLARE_INTERFACE_IID(IPTXService2, "81B51C58-9A25-4EFD-8D02-C446640ECCDA")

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
