// The settings facade that the suite's HTML interface scripts (PtxShm's FirewallSettings),
// which also answers the suite's protection-provider interface
// (hvstatus/protection_provider.h). Methods stand in vtable order; the facade's DISPIDs
// run from 1 in the same order. Every VARIANT parameter but the last is an input; the last
// parameter is the output (a product result code, whose low 17 bits set mean failure).
#pragma once

#include <hvstatus/protection_provider.h>
#include <oaidl.h>
#include <objbase.h>

struct IHvFWSettings : IDispatch {
  STDMETHOD(SetCallback)(IDispatch* pdispCallback) PURE;
  STDMETHOD(GetState)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetDrawerList)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetReenablePeriods)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_SetState)(VARIANT vbOn, VARIANT vReenable, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetSecurityLevel)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(SetSecurityLevel)(VARIANT pvLevel, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetSmartRecomendations)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(SetSmartRecomendations)(VARIANT vbShowSmartRecos, VARIANT vbAutomatic, VARIANT vbEnableProtStartup,
                                    VARIANT vbAllowIcmp, VARIANT vbEnableUdp, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetEventLog)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(SetEventLog)(VARIANT vbEnable, VARIANT vbBlockedProgs, VARIANT vbIcmpPings, VARIANT vbBannedIpAddActivity,
                         VARIANT vbSystemPortEvents, VARIANT vbIdsEvents, VARIANT vbUnknownPortEvents,
                         VARIANT vbDoNotLogOnPort, VARIANT vsPort, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_GetProgramPermissions)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_AddProgram)(VARIANT vsFilePath, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                           VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EditProgram)(VARIANT vProgramId, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                         VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(RemovePrograms)(VARIANT vProgramId, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_GetIPAddresses)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(AddIPAddress)(VARIANT vNotes, VARIANT vType, VARIANT vStartAddress, VARIANT vEndAddress, VARIANT vTrust,
                          VARIANT vEpiresIn, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EditIPAddress)(VARIANT vIPId, VARIANT vNotes, VARIANT vType, VARIANT vStartAddress, VARIANT vEndAddress,
                           VARIANT vTrust, VARIANT vEpiresIn, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(RemoveIPAddresses)(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_GetSystemServices)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(AddSystemService)(VARIANT vName, VARIANT vEnable, VARIANT vCategory, VARIANT vTcpLocal, VARIANT vUdpLocal,
                              VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes, VARIANT vNetworkType,
                              VARIANT vFwdPortActivity, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EditSystemService)(VARIANT vSytemServiceID, VARIANT vName, VARIANT vEnable, VARIANT vCategory,
                               VARIANT vTcpLocal, VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote,
                               VARIANT vNotes, VARIANT vNetworkType, VARIANT vFwdPortActivity, VARIANT vtDisp,
                               LONG* plResult) PURE;
  STDMETHOD(RemoveSystemServices)(VARIANT vSytemServiceID, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(as_GetIntrusionDetection)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EditIntrusionDetection)(VARIANT vIntrusionID, VARIANT vDetect, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(ResetToDefaults)(LONG* plResult) PURE;
  STDMETHOD(IsResetToDefaults)(VARIANT_BOOL* pbIsDefault) PURE;
  STDMETHOD(IsRemotePortVisible)(VARIANT_BOOL* pbIsVisible) PURE;
  STDMETHOD(as_GetIPReputation)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EditIPReputation)(VARIANT vIPId, VARIANT vBlockConnections, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(RemoveIPReputation)(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(EnableIPReputation)(VARIANT vEnable, VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(GetHips)(VARIANT vtDisp, LONG* plResult) PURE;
  STDMETHOD(SetHips)(VARIANT vbHipsEnable, VARIANT viHipsLevels, VARIANT vtDisp, LONG* plResult) PURE;
};
DECLARE_INTERFACE_IID(IHvFWSettings, "BFA756D7-70DF-45FE-804B-4E01D310896E")

// The traffic monitor the suite's HTML interface scripts (PtxShm's TrafficMonitor): the
// machine's traffic graph, the pie of the programs that moved the most data with its
// legend, and one object per program with live connections. DISPIDs run from 1 in
// vtable order.
struct IPtxpWebTrafficStat : IDispatch {
  STDMETHOD(get_GlobalValue)(VARIANT vType, VARIANT vId, VARIANT* value) PURE;
  STDMETHOD(ChangeTrafficGraphType)(VARIANT vType, VARIANT vUpdateGraph) PURE;
  STDMETHOD(Update)() PURE;
  STDMETHOD(get_TrafficGraph)(BSTR* url) PURE;
  STDMETHOD(get_PieGraph)(BSTR* url) PURE;
  STDMETHOD(get_PieData)(VARIANT* legend) PURE;
  STDMETHOD(get_Applications)(VARIANT* applications) PURE;
  STDMETHOD(put_RTL)(VARIANT_BOOL rtl) PURE;
  STDMETHOD(LoadString)(VARIANT vId, VARIANT* text) PURE;
};
DECLARE_INTERFACE_IID(IPtxpWebTrafficStat, "8B5AF9EC-D158-4875-85B8-03DBAD2DC6DD")

// One program with live connections, as the traffic monitor hands it out.
struct IPtxpWebAppTraffic : IDispatch {
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(get_Path)(BSTR* path) PURE;
  STDMETHOD(get_TrafficGraph)(BSTR* url) PURE;
  STDMETHOD(get_Icon)(BSTR* url) PURE;
  STDMETHOD(get_Connections)(VARIANT* count) PURE;
  STDMETHOD(get_Port)(VARIANT vIndex, VARIANT* port) PURE;
  STDMETHOD(get_Listening)(VARIANT vIndex, VARIANT* listening) PURE;
  STDMETHOD(get_RemoteIP)(VARIANT vIndex, BSTR* address) PURE;
};
DECLARE_INTERFACE_IID(IPtxpWebAppTraffic, "8912A98F-63A4-4417-BBCF-9385ED2E8EE9")

// The problem of a disabled firewall, and the action that solves it (switch it on).
inline constexpr ULONG PTX_PROBLEM_FIREWALL_DISABLED = 0x200;
inline constexpr ULONG PTX_ACTION_ENABLE_FIREWALL = 1;

// PtxShm's classes and type library.
class FirewallSettings;
DECLARE_CLASS_CLSID(FirewallSettings, "C74C7A1D-476C-482A-B9D9-D76B50AFFFD4")
class TrafficMonitor;
DECLARE_CLASS_CLSID(TrafficMonitor, "5B2BB965-9043-498C-B60E-C0379DC0BBD4")
inline constexpr GUID LIBID_FwCShimLib = plat::com::GuidFromText("867DD2AC-CCC0-4365-9704-8A75F98C41AC");
