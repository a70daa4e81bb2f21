// The two ways the maker's hosts enter the firewall service; both end in the module's
// ServiceMain.
//
// HvSvcHost creates the subsystem object (class PTXSubSystem, named in its "HvCoreSvc"
// key) and calls HvServiceMain on a thread of its own; the service then reports to the
// control manager itself, and the host's reference to the object keeps the module
// locked for the run. The Wexa module host asks the export HvDllGetClassObject for
// "IServiceFactory", makes a service object through it and runs the object's service
// main; status goes back through the host's context object, and the run locks the
// module itself.
#pragma once

#include "service/ptx_module.h"

#include <atlcom.h>
#include <hvsvchost/hvsvchost.h>
#include <wexa/wexa.h>

class PTXSubSystem;
DECLARE_CLASS_CLSID(PTXSubSystem, "4E112792-FF8F-4F97-818B-2D7B9492F897")

class ATL_NO_VTABLE CPTXSubSystem : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public ATL::CComCoClass<CPTXSubSystem, &CLSID_PTXSubSystem>,
                                    public IHvSvcSubsystem {
 public:
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CPTXSubSystem)
  COM_INTERFACE_ENTRY(IHvSvcSubsystem)
  END_COM_MAP()

  // Runs the service named by argv[0] (an empty name without arguments: the run then
  // fails with the framework's code). Always S_OK; the run's exit code comes back
  // through `returnValue` when given.
  STDMETHODIMP HvServiceMain(DWORD argc, LPWSTR* argv, DWORD* returnValue) override;
};

// One run of the service in the Wexa host.
class CHvWexaFirewall : public Wexa::CSimpleService<CHvWexaFirewall>,
                        public Wexa::CSimpleSharedObject<CHvWexaFirewall, Wexa::IServiceObject> {
 public:
  explicit CHvWexaFirewall(Wexa::IServiceContext* hostContext) : CSimpleService(hostContext) {}

  void ServiceMain(DWORD argc, LPWSTR* argv) override;
  // The module's control handler; NO_ERROR.
  DWORD Handler(DWORD control, DWORD eventType, void* eventData) override;
};

// HvDllGetClassObject's work: the process's one factory for "IServiceFactory" (any
// letter case; no reference added); 87 for a missing name or out pointer or one that
// already holds an object, 50 for any other name.
DWORD PtxHvDllGetClassObject(LPCWSTR name, void** object);
