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

PTX_LOCKED_DLL_ENTRY_POINTS(_AtlModule)

STDAPI DllRegisterServer() { return _AtlModule.Register(); }

STDAPI DllUnregisterServer() { return _AtlModule.Unregister(); }
