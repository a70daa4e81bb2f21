/*
 * Builds one service module on CHvxDllSharedServiceModuleT and exposes it through two entries that
 * share the global gModule. The COM subsystem copies the service name, reports to the control
 * manager itself and runs ServiceMain. The Wexa service factory instead runs the module inside the
 * host's context and forwards controls to it. Each run can be held at two events, one before it
 * reports running and one after its message loop, and TestServiceSetGates must set them before a
 * run for them to apply.
 */
#include "test_service.h"

#include "service/hvx_dll_service_module.h"

#include <atlcom.h>
#include <hvsvchost/hvsvchost.h>
#include <strsafe.h>
#include <wexa/wexa.h>

#include <atomic>

namespace {

// Null means no gate. The gates are atomic so that a setter on one thread and a service thread
// reading them each see a whole handle.
std::atomic<HANDLE> gBeforeRunning{nullptr};
std::atomic<HANDLE> gBeforeStopped{nullptr};

void Pass(const std::atomic<HANDLE>& gate) {
  // The gate is loaded once, so the handle checked is the one waited on, and the wait has no
  // timeout.
  if (const HANDLE event = gate.load(); event != nullptr) WaitForSingleObject(event, INFINITE);
}

class CTestHostedModule : public CHvxDllSharedServiceModuleT<CTestHostedModule> {
 public:
  LPCWSTR GetAppId() override { return kTestServiceAppId; }
  HRESULT InternalPreMessageLoop() override { return S_OK; }
  HRESULT InternalPostMessageLoop() override {
    // The second gate holds the run after its message loop, before the module reports stopped.
    Pass(gBeforeStopped);
    return S_OK;
  }
};
CTestHostedModule gModule;

// The entry of HvSvcHost: the module reports to the control manager itself.
class ATL_NO_VTABLE CTestSubsystem : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                     public ATL::CComCoClass<CTestSubsystem, &CLSID_TestServiceSubsystem>,
                                     public IHvSvcSubsystem {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CTestSubsystem)
  COM_INTERFACE_ENTRY(IHvSvcSubsystem)
  END_COM_MAP()

  STDMETHODIMP HvServiceMain(DWORD argc, LPWSTR* argv, DWORD* returnValue) override {
    Pass(gBeforeRunning);
    // argv must have at least one entry. The name is truncated to kServiceNameLength characters,
    // and the copy's result is not checked.
    StringCchCopyW(gModule.GetServiceName(), CTestHostedModule::kServiceNameLength, argv[0]);
    // The host status object is cleared and the module marked as a service before registering, so
    // the running report goes to the control manager rather than to a host.
    gModule.SetHostStatusObject(nullptr);
    gModule.SetIsService(TRUE);
    gModule.RegisterAndReportRunning();
    DWORD exitCode = 0;
    gModule.ServiceMain(argc, argv, &exitCode);
    // The exit code is written only when a pointer is given, and the COM call returns S_OK
    // whatever it is.
    if (returnValue != nullptr) *returnValue = exitCode;
    return S_OK;
  }
};

// The entry of the module service host: status goes to the host's context, and the run
// holds the module locked.
class CTestWexaService : public Wexa::CSimpleService<CTestWexaService>,
                         public Wexa::CSimpleSharedObject<CTestWexaService, Wexa::IServiceObject> {
 public:
  explicit CTestWexaService(Wexa::IServiceContext* hostContext) : CSimpleService(hostContext) {}

  void ServiceMain(DWORD argc, LPWSTR* argv) override {
    Pass(gBeforeRunning);
    gModule.RunInModuleHost(HostContext(), argc, argv);
  }
  DWORD Handler(DWORD control, DWORD eventType, void* eventData) override {
    return gModule.HandleControl(control, eventType, eventData);
  }
};
Wexa::CSimpleServiceFactory<CTestWexaService> gFactory;

}  // namespace

// Adds CTestSubsystem to ATL's object map, so DllGetClassObject can create it under
// CLSID_TestServiceSubsystem.
OBJECT_ENTRY_AUTO(CLSID_TestServiceSubsystem, CTestSubsystem)

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gModule.DllGetClassObject(clsid, riid, object);
}
STDAPI DllCanUnloadNow() { return gModule.DllCanUnloadNow(); }
STDAPI DllRegisterServer() { return gModule.UpdateRegistryFromResource(101, TRUE); }
STDAPI DllUnregisterServer() { return gModule.UpdateRegistryFromResource(101, FALSE); }

EXTERN_C DWORD HvDllGetClassObject(LPCWSTR name, void** object) {
  // The requested name goes to HvxGetServiceFactory together with the single factory.
  return HvxGetServiceFactory(name, object, gFactory);
}

EXTERN_C void TestServiceSetGates(HANDLE beforeRunning, HANDLE beforeStopped) {
  // These are plain stores, so a run that is already past a gate is not affected.
  gBeforeRunning = beforeRunning;
  gBeforeStopped = beforeStopped;
}
