// Tavin::PtxIf: the module's road to the firewall's settings. Stateless operations, run on
// the module's worker with COM entered by the handler: the automation API's configuration
// object (the firewall's and HIPS's on/off state, switching the firewall) and the settings
// facade (every other setting and rule list). Each answers 0 or MODULE_STATUS_UNSUCCESSFUL.
//
// A call fails when its HRESULT is not exactly S_OK (S_FALSE too) or when the result code
// it leaves has any of its low 17 bits set. VARIANT arguments go to the facade as bitwise
// copies, in the method's order, and stay the caller's. The facade is taken by value (the
// caller's reference for the call, let go before the operation returns). "Own bag"
// operations hand the facade a fresh property bag that is discarded after the call;
// getters hand it the caller's bag (`vtDisp`), which the caller then reads.
#pragma once

#include "idl/ptx_api.h"
#include "idl/ptx_shim.h"

#include <atlbase.h>

namespace Tavin::PtxIf {

using Facade = ATL::CComPtr<IHvFWSettings>;

// ---- the configuration object ------------------------------------------------------------
DWORD GetFirewallConfig(LONG category, IHvConfig** config);
DWORD GetFirewallConfigValue(LONG category, LONG property, bool& value);
DWORD GetFirewallState(bool& on);
DWORD GetHipsState(bool& enabled);
DWORD EnableFirewall(bool enable);

// ---- the settings facade -------------------------------------------------------------------
DWORD SetFirewallState(VARIANT vbOn, VARIANT vReenable, Facade settings);
DWORD GetFirewallSecurityLevel(VARIANT vtDisp, Facade settings);
DWORD SetFirewallSecurityLevelSettings(VARIANT pvLevel, Facade settings);
DWORD GetFirewallSmartAdviceSettings(VARIANT vtDisp, Facade settings);
DWORD SetFirewallSmartAdviceSettings(VARIANT vbShowSmartRecos, VARIANT vbAutomatic, VARIANT vbEnableProtStartup,
                                     VARIANT vbAllowIcmp, VARIANT vbEnableUdp, Facade settings);
DWORD GetFireWallHistorySetting(VARIANT vtDisp, Facade settings);
DWORD SetFireWallHistorySetting(VARIANT vbEnable, VARIANT vbBlockedProgs, VARIANT vbIcmpPings,
                                VARIANT vbBannedIpAddActivity, VARIANT vbSystemPortEvents, VARIANT vbIdsEvents,
                                VARIANT vbUnknownPortEvents, VARIANT vbDoNotLogOnPort, VARIANT vsPort,
                                Facade settings);
DWORD GetIntrusionDetectionSettings(VARIANT vtDisp, Facade settings);
DWORD SetFirewallIntrusionDetectionSetting(VARIANT vbHipsEnable, VARIANT viHipsLevels, Facade settings);
DWORD PublishFirewallPGIConnectionSettings(Facade settings);
DWORD FirewallAddProgInternetConn(VARIANT vsFilePath, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                                  Facade settings);
DWORD FirewallEditProgInternetConn(VARIANT vProgramId, VARIANT vlPermission, VARIANT vScope,
                                   VARIANT vlIPReputation, Facade settings);
DWORD FirewallDeleteProgInternetConn(VARIANT vProgramId, Facade settings);
DWORD GetFirewallPortsAndSystemServiceSettings(Facade settings);
DWORD AddFirewallPortsAndSystemServices(VARIANT vName, VARIANT vEnable, VARIANT vCategory, VARIANT vTcpLocal,
                                        VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                        VARIANT vNetworkType, VARIANT vFwdPortActivity, Facade settings);
DWORD UpdateFirewallPortsAndSystemServices(VARIANT vSytemServiceID, VARIANT vName, VARIANT vEnable,
                                           VARIANT vCategory, VARIANT vTcpLocal, VARIANT vUdpLocal,
                                           VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                           VARIANT vNetworkType, VARIANT vFwdPortActivity, Facade settings);
DWORD DeleteFirewallPortsAndSystemServices(VARIANT vSytemServiceID, Facade settings);
DWORD PublishFirewallLinkwardSettings(Facade settings);
DWORD SetFirewallLinkward(VARIANT vEnable, Facade settings);
DWORD EditFirewallLinkward(VARIANT vIPId, VARIANT vBlockConnections, Facade settings);
DWORD DeleteFirewallLinkward(VARIANT vIPId, Facade settings);
DWORD GetFirewallNetConnSettings(Facade settings);
DWORD AddFirewallNetworkConnection(VARIANT vNotes, VARIANT vType, VARIANT vStartAddress, VARIANT vEndAddress,
                                   VARIANT vTrust, VARIANT vEpiresIn, Facade settings);
DWORD EditFirewallNetworkConnection(VARIANT vIPId, VARIANT vNotes, VARIANT vType, VARIANT vStartAddress,
                                    VARIANT vEndAddress, VARIANT vTrust, VARIANT vEpiresIn, Facade settings);
DWORD DeleteFirewallNetworkConnection(VARIANT vIPId, Facade settings);
DWORD RestoreFirewallDefaultSettings(Facade settings);
// `isDefault`: VARIANT_TRUE when the settings are the shipped ones, else 0.
DWORD RefreshFirewallDefaultSettings(Facade settings, VARIANT_BOOL& isDefault);

}  // namespace Tavin::PtxIf
