// PTXSvc: the firewall service's plug-in for the maker's service hosts. Its classes are
// the service object clients call and the subsystem object HvSvcHost runs.
#include "service/ptx_host_entries.h"
#include "service/ptx_module.h"
#include "service/ptx_service_object.h"

CPTXModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_PTXService, CPTXService)
OBJECT_ENTRY_AUTO(CLSID_PTXSubSystem, CPTXSubSystem)

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  return _AtlModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllRegisterServer() { return _AtlModule.RegisterServerAndHost(); }

STDAPI DllUnregisterServer() { return _AtlModule.UnregisterServerAndHost(); }

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) { return _AtlModule.Install(install, commandLine); }

EXTERN_C DWORD HvDllGetClassObject(LPCWSTR name, void** object) { return PtxHvDllGetClassObject(name, object); }
