// PtxShm: the settings facade and the traffic monitor of the suite's HTML interface, an
// in-process server whose type library FwCShimLib describes both to scripts.
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/shim_type_library.h"
#include "uishim/ptxshm/fwcshim_module.h"
#include "uishim/traffic/traffic_monitor.h"

#include <com/type_description.h>

CFwCShimModule _AtlModule;

using uishim::CFirewallSettings;
using uishim::CPtxpWebTrafficStat;

OBJECT_ENTRY_AUTO(CLSID_FirewallSettings, CFirewallSettings)
OBJECT_ENTRY_AUTO(CLSID_TrafficMonitor, CPtxpWebTrafficStat)

PTX_TYPE_LIBRARY(DescribeFwCShimLib)

// Process attach answers whether the module could be set up (its lock made): a FALSE fails
// the load. The other reasons answer TRUE.
STDAPI_(BOOL) DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return reason == DLL_PROCESS_ATTACH ? _AtlModule.ProcessAttach(instance) : TRUE;
}

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return _AtlModule.GetClassObjectLocked(clsid, riid, object);
}

STDAPI DllRegisterServer() { return _AtlModule.Register(); }

STDAPI DllUnregisterServer() { return _AtlModule.Unregister(); }
