// PtxPP: the point-product classes through which the suite learns about the firewall, an
// in-process server the suite creates its classes from.
#include "providers/product/point_product_classes.h"
#include "providers/product/ptxpp_module.h"

#include "shared/logging/logging.h"

providers::CPtxPPModule _AtlModule;

using providers::CPtxpHvApplicationInfoImpl;
using providers::CPtxpHvLogActionImpl;
using providers::CPtxpHvRecentEventActionImpl;

OBJECT_ENTRY_AUTO(providers::CLSID_PtxpHvApplicationInfoImpl, CPtxpHvApplicationInfoImpl)
OBJECT_ENTRY_AUTO(providers::CLSID_PtxpHvRecentEventActionImpl, CPtxpHvRecentEventActionImpl)
OBJECT_ENTRY_AUTO(providers::CLSID_PtxpHvLogActionImpl, CPtxpHvLogActionImpl)

// Process attach keeps the module's handle and answers whether the module could be set up;
// the others TRUE.
STDAPI_(BOOL) DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  ETWLogging::SetLogIdentity(nullptr, u"PTX", instance, nullptr, 0);
  return _AtlModule.ProcessAttach(instance);
}

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return _AtlModule.GetClassObjectLocked(clsid, riid, object);
}

STDAPI DllRegisterServer() { return _AtlModule.Register(); }

STDAPI DllUnregisterServer() { return _AtlModule.Unregister(); }
