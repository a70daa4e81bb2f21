// PtxApi: the automation API's in-process server. Its classes are the configuration root,
// the application object and the version object; its type library ZuREDor describes
// every interface of the API to scripting callers.
#include "ptxapi/module/ptx_api_module.h"
#include "ptxapi/root/api_type_library.h"
#include "ptxapi/root/firewall_app.h"
#include "ptxapi/root/personal_firewall.h"

#include <com/type_description.h>

CPtxApiModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_HvPersonalFirewallConfig, CHvPersonalFirewall)
OBJECT_ENTRY_AUTO(CLSID_HvPersonalFirewallApp, CHvPersonalFirewallApp)
OBJECT_ENTRY_AUTO(CLSID_HvPersonalFirewallVersion, CHvPersonalFirewallVersion)

PTX_TYPE_LIBRARY(DescribeZuREDorLibrary)

PTX_LOCKED_DLL_ENTRY_POINTS(_AtlModule)

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) { return _AtlModule.Install(install, commandLine, FALSE); }

STDAPI DllRegisterServer() { return _AtlModule.Register(FALSE); }

STDAPI DllUnregisterServer() { return _AtlModule.Unregister(FALSE); }
