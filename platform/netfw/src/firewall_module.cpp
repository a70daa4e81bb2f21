// The stand-in Windows Firewall library, FirewallAPI.dll: an in-process server of the
// classes "HNetCfg.FwPolicy2" and "HNetCfg.FwMgr", registered by the machine's setup
// (ptxtest::InstallWindowsFirewall for tests), not by itself.
#include <atlbase.h>
#include <atlcom.h>

namespace {

class CFirewallModule : public ATL::CAtlDllModuleT<CFirewallModule> {};
CFirewallModule gModule;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return gModule.DllCanUnloadNow(); }
