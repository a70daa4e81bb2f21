// PTXOEM: the OEM facade's in-process server, whose one class serves the OEM settings and
// forwards the other categories to PtxApi; its type library is PTXOEMLib.
#include "ptxapi/module/ptx_api_module.h"
#include "ptxapi/oem/firewall_ex.h"
#include "ptxapi/root/api_type_library.h"

#include <com/type_description.h>

CPTXOEMModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_HvPersonalFirewallConfigOEM, CHvPersonalFirewallEx)

PTX_TYPE_LIBRARY(DescribePTXOEMLibrary)

PTX_LOCKED_DLL_ENTRY_POINTS(_AtlModule)

STDAPI DllRegisterServer() { return _AtlModule.Register(TRUE); }

STDAPI DllUnregisterServer() { return _AtlModule.Unregister(TRUE); }
