// PtxEvt: the engine library the firewall service loads in-process. Its classes are the
// engine's service implementation, which the service plug-in creates to start, stop and
// call the engine, and the event handler the suite's event broker hands to raisers.
#include "engine/handler/ptxp_api_impl.h"
#include "engine/module/ptx_evt_module.h"
#include "engine/module/ptx_service_impl.h"
#include "service/ptx_service_typelib.h"

#include <com/type_description.h>

CPtxEvtModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_PTXServiceImpl, CPTXServiceImpl)
OBJECT_ENTRY_AUTO(CLSID_PtxpAPIImpl, CPtxpAPIImpl)

// The dual interface's type library, for late-bound calls on the engine's object.
PTX_TYPE_LIBRARY(DescribeServiceLibrary)

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  return _AtlModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllRegisterServer() { return _AtlModule.RegisterServerAndHandler(); }

STDAPI DllUnregisterServer() { return _AtlModule.UnregisterServerAndHandler(); }
