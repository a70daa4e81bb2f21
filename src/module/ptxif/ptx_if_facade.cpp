// The operations on the settings facade: each one facade method, with its texts for a
// missing facade and for a failed call.
#include "module/ptxif/hv_dynamic_interface.h"
#include "module/ptxif/ptx_if.h"
#include "module/ptxif/ptx_if_outcome.h"

#include "shared/logging/logging.h"

#include <functional>
#include <string>

namespace Tavin::PtxIf {
namespace {

// The three strings are the per-operation texts that CallFacade logs. failed is a printf-style
// format that must take the HRESULT and then the result code, in that order.
struct FacadeTexts {
  const char16_t* operation;  // the adapter's operation
  const char16_t* missing;    // logged when the facade is null
  const char16_t* failed;     // logged (with HRESULT and result) when the call fails
};

using FacadeMethod = std::function<HRESULT(IHvFWSettings& facade, VARIANT vtDisp, LONG* result)>;

// One facade call with a fresh bag as `vtDisp` (discarded afterwards), or with `callerBag`.
DWORD CallFacade(Facade& settings, const FacadeTexts& texts, const VARIANT* callerBag, const FacadeMethod& method) {
  // The logged function name is built at run time, e.g. "Tavin::PtxIf::" plus "SetFirewallState".
  const std::u16string function = std::u16string(u"Tavin::PtxIf::") + texts.operation;
  // A null facade returns at once. Nothing is released, because there is no reference to let go.
  if (settings == nullptr) {
    ETW_LOG(4, kPtxIfSource, function.c_str(), texts.missing);
    return kPtxIfFailed;
  }
  // ownBag stays VT_EMPTY when the caller supplies the bag, so the Clear at the end does nothing
  // in that case.
  ATL::CComVariant ownBag;
  VARIANT vtDisp;
  if (callerBag != nullptr) {
    // This is a bitwise copy with no AddRef. The caller's VARIANT keeps ownership, and CallFacade
    // never frees it.
    vtDisp = *callerBag;
  } else {
    // CComObject::CreateInstance returns the object with a reference count of zero. The assignment
    // to ownBag below makes that count 1.
    ATL::CComObject<HvDynamicInterface>* bag = nullptr;
    if (FAILED(ATL::CComObject<HvDynamicInterface>::CreateInstance(&bag))) {
      // A failed bag creation still drops the facade reference before returning, keeping the rule
      // that the facade is always released once a non-null one was passed. No log line is written
      // on this path.
      settings.Release();
      return kPtxIfFailed;
    }
    // CComVariant assignment from an IDispatch pointer sets VT_DISPATCH and takes the reference
    // that keeps the bag alive for the call.
    ownBag = static_cast<IDispatch*>(bag);  // the one reference of the call
    // This slices the CComVariant into a plain VARIANT copy without AddRef. ownBag alone still
    // holds the reference.
    vtDisp = ownBag;
  }
  LONG result = 0;
  // The method receives vtDisp by value. Any reference the facade wants to keep on the bag it must
  // take itself.
  const HRESULT hr = method(*settings, vtDisp, &result);
  const bool failed = CallFailed(hr, result);
  // The failure text gets hr and result as its two format arguments, e.g. "hr 0x0 result 4" when
  // only the result code has a low bit set.
  if (failed) ETW_LOG(4, kPtxIfSource, function.c_str(), texts.failed, hr, result);
  // This drops the own bag's single reference, which destroys it unless the facade kept one.
  // Whatever the facade put into it is not read.
  ownBag.Clear();
  // The by-value facade is released here, as the interface promises, on both the success and the
  // failure path.
  settings.Release();
  return failed ? kPtxIfFailed : kPtxIfSucceeded;
}

}  // namespace

// Uses an own bag: the facade's answer in the bag is discarded, and only success or failure comes
// back. vbOn and vReenable pass as bitwise copies captured by reference.
DWORD SetFirewallState(VARIANT vbOn, VARIANT vReenable, Facade settings) {
  return CallFacade(settings,
                    {u"SetFirewallState", u"SetFirewallState, hvFwSettings was NULL.",
                     u"SetFirewallState failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.as_SetState(vbOn, vReenable, disp, r); });
}

// A getter: the caller's vtDisp is handed on unchanged, and the caller reads the values the facade
// put into it once this returns kPtxIfSucceeded.
DWORD GetFirewallSecurityLevel(VARIANT vtDisp, Facade settings) {
  return CallFacade(settings,
                    {u"GetFirewallSecurityLevel", u"GetFirewallSecurityLevel, hvFwSettings was NULL.",
                     u"Firewall GetSecurityLevel failed: hr 0x%x result %d"},
                    &vtDisp, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.GetSecurityLevel(disp, r); });
}

// pvLevel goes to SetSecurityLevel as a bitwise copy. The VARIANT stays the caller's to clear.
DWORD SetFirewallSecurityLevelSettings(VARIANT pvLevel, Facade settings) {
  return CallFacade(settings,
                    {u"SetFirewallSecurityLevelSettings", u"SetFirewallSecurityLevelSettings, hvFwSettings was NULL.",
                     u"Firewall SetSecurityLevel failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.SetSecurityLevel(pvLevel, disp, r); });
}

// A getter that fills the caller's bag. A null facade or a failed call leaves the bag as the
// facade left it, so the caller must check the status first.
DWORD GetFirewallSmartAdviceSettings(VARIANT vtDisp, Facade settings) {
  return CallFacade(settings,
                    {u"GetFirewallSmartAdviceSettings", u"GetFirewallSmartAdviceSettings, hvFwSettings was NULL.",
                     u"Firewall GetSmartRecomendations failed: hr 0x%x result %d"},
                    &vtDisp, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.GetSmartRecomendations(disp, r); });
}

// The five flags are passed in parameter order. Swapping two of them here would silently change
// which setting each value lands on.
DWORD SetFirewallSmartAdviceSettings(VARIANT vbShowSmartRecos, VARIANT vbAutomatic, VARIANT vbEnableProtStartup,
                                     VARIANT vbAllowIcmp, VARIANT vbEnableUdp, Facade settings) {
  return CallFacade(settings,
                    {u"SetFirewallSmartAdviceSettings", u"SetFirewallSmartAdviceSettings, hvFwSettings was NULL.",
                     u"Firewall SetSmartRecomendations failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.SetSmartRecomendations(vbShowSmartRecos, vbAutomatic, vbEnableProtStartup, vbAllowIcmp,
                                                      vbEnableUdp, disp, r);
                    });
}

// A getter that fills the caller's bag through GetEventLog.
DWORD GetFireWallHistorySetting(VARIANT vtDisp, Facade settings) {
  return CallFacade(settings,
                    {u"GetFireWallHistorySetting", u"GetFireWallHistorySetting, hvFwSettings was NULL.",
                     u"Firewall GetEventLog failed: hr 0x%x result %d"},
                    &vtDisp, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.GetEventLog(disp, r); });
}

// The nine event-log values go to SetEventLog in the same order they are declared, with vsPort
// last before the bag.
DWORD SetFireWallHistorySetting(VARIANT vbEnable, VARIANT vbBlockedProgs, VARIANT vbIcmpPings,
                                VARIANT vbBannedIpAddActivity, VARIANT vbSystemPortEvents, VARIANT vbIdsEvents,
                                VARIANT vbUnknownPortEvents, VARIANT vbDoNotLogOnPort, VARIANT vsPort,
                                Facade settings) {
  return CallFacade(settings,
                    {u"SetFireWallHistorySetting", u"SetFireWallHistorySetting, hvFwSettings was NULL.",
                     u"Firewall SetFireWallHistorySetting failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.SetEventLog(vbEnable, vbBlockedProgs, vbIcmpPings, vbBannedIpAddActivity,
                                           vbSystemPortEvents, vbIdsEvents, vbUnknownPortEvents, vbDoNotLogOnPort,
                                           vsPort, disp, r);
                    });
}

// A getter that fills the caller's bag through GetHips.
DWORD GetIntrusionDetectionSettings(VARIANT vtDisp, Facade settings) {
  return CallFacade(settings,
                    {u"GetIntrusionDetectionSettings", u"GetIntrusionDetectionSettings,hvFwSettings was NULL.",
                     u"Firewall GetHips failed: hr 0x%x result %d"},
                    &vtDisp, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.GetHips(disp, r); });
}

// Enable flag first, then the level, both as the caller's bitwise copies.
DWORD SetFirewallIntrusionDetectionSetting(VARIANT vbHipsEnable, VARIANT viHipsLevels, Facade settings) {
  return CallFacade(settings,
                    {u"SetFirewallIntrusionDetectionSetting",
                     u"SetFirewallIntrusionDetectionSetting, hvFwSettings was NULL.",
                     u"Firewall SetHips failed: hr 0x%x result %d"},
                    nullptr,
                    [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.SetHips(vbHipsEnable, viHipsLevels, disp, r); });
}

// Uses an own bag even though it asks the facade for data, so the call's only visible outcome here
// is the status and any log line.
DWORD PublishFirewallPGIConnectionSettings(Facade settings) {
  return CallFacade(settings,
                    {u"PublishFirewallPGIConnectionSettings",
                     u"PublishFirewallPGIConnectionSettings, hvFwSettings was NULL.",
                     u"Firewall as_GetProgramPermissions failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.as_GetProgramPermissions(disp, r); });
}

// The new program's path, permission, scope and reputation are forwarded in order to as_AddProgram
// with a fresh bag.
DWORD FirewallAddProgInternetConn(VARIANT vsFilePath, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                                  Facade settings) {
  return CallFacade(settings,
                    {u"FirewallAddProgInternetConn", u"FirewallAddProgInternetConn,hvFwSettings was NULL.",
                     u"Firewall FirewallAddProgInternetConn failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.as_AddProgram(vsFilePath, vlPermission, vScope, vlIPReputation, disp, r);
                    });
}

// Same argument shape as adding a program, except that the first argument is the program id rather
// than a path.
DWORD FirewallEditProgInternetConn(VARIANT vProgramId, VARIANT vlPermission, VARIANT vScope,
                                   VARIANT vlIPReputation, Facade settings) {
  return CallFacade(settings,
                    {u"FirewallEditProgInternetConn", u"FirewallEditProgInternetConn, hvFwSettings was NULL.",
                     u"Firewall FirewallEditProgInternetConn failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.EditProgram(vProgramId, vlPermission, vScope, vlIPReputation, disp, r);
                    });
}

// The single id VARIANT is forwarded as given to RemovePrograms.
DWORD FirewallDeleteProgInternetConn(VARIANT vProgramId, Facade settings) {
  return CallFacade(settings,
                    {u"FirewallDeleteProgInternetConn", u"FirewallDeleteProgInternetConn, hvFwSettings was NULL.",
                     u"Firewall FirewallDeleteProgInternetConn failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.RemovePrograms(vProgramId, disp, r); });
}

// Like the other list requests on an own bag, only the status reaches the caller.
DWORD GetFirewallPortsAndSystemServiceSettings(Facade settings) {
  return CallFacade(settings,
                    {u"GetFirewallPortsAndSystemServiceSettings",
                     u"GetFirewallPortsAndSystemServiceSettings, hvFwSettings was NULL.",
                     u"Firewall as_GetSystemServices failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.as_GetSystemServices(disp, r); });
}

// Ten service fields in declaration order, then the fresh bag and the result code.
DWORD AddFirewallPortsAndSystemServices(VARIANT vName, VARIANT vEnable, VARIANT vCategory, VARIANT vTcpLocal,
                                        VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                        VARIANT vNetworkType, VARIANT vFwdPortActivity, Facade settings) {
  return CallFacade(settings,
                    {u"AddFirewallPortsAndSystemServices",
                     u"AddFirewallPortsAndSystemServices:: m_HvFwSettings was NULL.",
                     u"Firewall AddSystemService failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.AddSystemService(vName, vEnable, vCategory, vTcpLocal, vUdpLocal, vTcpRemote,
                                                vUdpRemote, vNotes, vNetworkType, vFwdPortActivity, disp, r);
                    });
}

// Takes the service id first, followed by the same ten fields, in the same order, as adding one.
DWORD UpdateFirewallPortsAndSystemServices(VARIANT vSytemServiceID, VARIANT vName, VARIANT vEnable,
                                           VARIANT vCategory, VARIANT vTcpLocal, VARIANT vUdpLocal,
                                           VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                           VARIANT vNetworkType, VARIANT vFwdPortActivity, Facade settings) {
  return CallFacade(settings,
                    {u"UpdateFirewallPortsAndSystemServices",
                     u"UpdateFirewallPortsAndSystemServices, hvFwSettings was NULL.",
                     u"UpdateFirewallPortsAndSystemServices failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.EditSystemService(vSytemServiceID, vName, vEnable, vCategory, vTcpLocal, vUdpLocal,
                                                 vTcpRemote, vUdpRemote, vNotes, vNetworkType, vFwdPortActivity, disp,
                                                 r);
                    });
}

// The id VARIANT is forwarded to RemoveSystemServices without being checked.
DWORD DeleteFirewallPortsAndSystemServices(VARIANT vSytemServiceID, Facade settings) {
  return CallFacade(settings,
                    {u"DeleteFirewallPortsAndSystemServices",
                     u"DeleteFirewallPortsAndSystemServices, hvFwSettings was NULL.",
                     u"DeleteFirewallPortsAndSystemServices failed: hr 0x%x result %d"},
                    nullptr,
                    [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.RemoveSystemServices(vSytemServiceID, disp, r); });
}

// An own-bag request to as_GetIPReputation, with only the status returned.
DWORD PublishFirewallLinkwardSettings(Facade settings) {
  return CallFacade(settings,
                    {u"PublishFirewallLinkwardSettings", u"PublishFirewallLinkwardSettings, hvFwSettings was NULL.",
                     u"Firewall as_GetIPReputation failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.as_GetIPReputation(disp, r); });
}

// vEnable is passed straight to EnableIPReputation.
DWORD SetFirewallLinkward(VARIANT vEnable, Facade settings) {
  return CallFacade(settings,
                    {u"SetFirewallLinkward", u"SetFirewallLinkward, hvFwSettings was NULL.",
                     u"EnableIPReputation call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.EnableIPReputation(vEnable, disp, r); });
}

// The entry's id, then the block flag, are forwarded to EditIPReputation.
DWORD EditFirewallLinkward(VARIANT vIPId, VARIANT vBlockConnections, Facade settings) {
  return CallFacade(settings,
                    {u"EditFirewallLinkward", u"EditFirewallLinkward, hvFwSettings was NULL.",
                     u"EditFirewallLinkward call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.EditIPReputation(vIPId, vBlockConnections, disp, r);
                    });
}

// The single id is forwarded to RemoveIPReputation with a fresh bag.
DWORD DeleteFirewallLinkward(VARIANT vIPId, Facade settings) {
  return CallFacade(settings,
                    {u"DeleteFirewallLinkward", u"DeleteFirewallLinkward, hvFwSettings was NULL.",
                     u"DeleteFirewallLinkward call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.RemoveIPReputation(vIPId, disp, r); });
}

// An own-bag request to as_GetIPAddresses, with only the status returned.
DWORD GetFirewallNetConnSettings(Facade settings) {
  return CallFacade(settings,
                    {u"GetFirewallNetConnSettings", u"GetFirewallNetConnSettings, hvFwSettings was NULL.",
                     u"Firewall as_GetIPAddresses failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.as_GetIPAddresses(disp, r); });
}

// Six address-entry fields in declaration order go to AddIPAddress.
DWORD AddFirewallNetworkConnection(VARIANT vNotes, VARIANT vType, VARIANT vStartAddress, VARIANT vEndAddress,
                                   VARIANT vTrust, VARIANT vEpiresIn, Facade settings) {
  return CallFacade(settings,
                    {u"AddFirewallNetworkConnection", u"AddFirewallNetworkConnection, hvFwSettings was NULL.",
                     u"AddIPAddress call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.AddIPAddress(vNotes, vType, vStartAddress, vEndAddress, vTrust, vEpiresIn, disp, r);
                    });
}

// Takes the entry id first, followed by the same six fields as adding one.
DWORD EditFirewallNetworkConnection(VARIANT vIPId, VARIANT vNotes, VARIANT vType, VARIANT vStartAddress,
                                    VARIANT vEndAddress, VARIANT vTrust, VARIANT vEpiresIn, Facade settings) {
  return CallFacade(settings,
                    {u"EditFirewallNetworkConnection", u"EditFirewallNetworkConnection, hvFwSettings was NULL.",
                     u"EditIPAddress call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) {
                      return f.EditIPAddress(vIPId, vNotes, vType, vStartAddress, vEndAddress, vTrust, vEpiresIn, disp,
                                             r);
                    });
}

// The id is forwarded to RemoveIPAddresses with a fresh bag.
DWORD DeleteFirewallNetworkConnection(VARIANT vIPId, Facade settings) {
  return CallFacade(settings,
                    {u"DeleteFirewallNetworkConnection", u"DeleteFirewallNetworkConnection, hvFwSettings was NULL.",
                     u"RemoveIPAddresses call failed: hr 0x%x result %d"},
                    nullptr, [&](IHvFWSettings& f, VARIANT disp, LONG* r) { return f.RemoveIPAddresses(vIPId, disp, r); });
}

// Bypasses CallFacade because ResetToDefaults takes no bag. A null facade fails here without any
// log line.
DWORD RestoreFirewallDefaultSettings(Facade settings) {
  if (settings == nullptr) return kPtxIfFailed;
  LONG result = 0;
  const HRESULT hr = settings->ResetToDefaults(&result);
  // The facade is released before the outcome is tested, so both return paths hold no reference.
  settings.Release();
  if (CallFailed(hr, result)) {
    ETW_LOG(4, kPtxIfSource, u"Tavin::PtxIf::RestoreFirewallDefaultSettings",
            u"ResetToDefaults call failed: hr 0x%x result %d", hr, result);
    return kPtxIfFailed;
  }
  return kPtxIfSucceeded;
}

// Unlike the other operations, this one uses FAILED rather than CallFailed, so S_FALSE counts as
// success and no result code is tested.
DWORD RefreshFirewallDefaultSettings(Facade settings, VARIANT_BOOL& isDefault) {
  if (settings == nullptr) return kPtxIfFailed;
  VARIANT_BOOL flag = 0;
  const HRESULT hr = settings->IsResetToDefaults(&flag);
  settings.Release();
  if (FAILED(hr)) {
    ETW_LOG(4, kPtxIfSource, u"Tavin::PtxIf::RefreshFirewallDefaultSettings", u"IsResetToDefaults call failed: hr 0x%x.",
            hr);
    return kPtxIfFailed;
  }
  // isDefault is written only on success and keeps its old value on any failure. The flag is
  // copied as returned, not normalised.
  isDefault = flag;
  return kPtxIfSucceeded;
}

}  // namespace Tavin::PtxIf
