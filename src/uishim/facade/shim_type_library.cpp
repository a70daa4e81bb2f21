/*
 * Builds, on first use, one static description of the type library FwCShimLib. It holds three dual
 * dispatch interfaces, each given member by member with DISPIDs, parameter names and flags, plus
 * eight further types declared only by GUID, name and kind. Each description is a function-local
 * static constant created on its first call. DescribeFwCShimLib keeps only pointers to those
 * objects, so they must live as long as the library description does. The library lists the three
 * described interfaces first, then the declarations in the vector's order.
 */
#include "uishim/facade/shim_type_library.h"

#include "idl/ptx_shim.h"

#include <vector>

using plat::com::InterfaceDescription;
using plat::com::kRetval;
using plat::com::Method;

namespace {

// An entry that declares a type without members (an interface the library does not
// describe further, a record, an enumeration, a class).
InterfaceDescription Declared(const GUID& id, std::u16string name, TYPEKIND kind) {
  // Type flags 0 and an empty member list; the GUID is passed through as given, which for the
  // enumeration and the records below is GUID_NULL.
  return InterfaceDescription{id, std::move(name), kind, 0, {}};
}

// Builds the IHvFWSettings entry once, with DISPIDs running 1 to 34 without gaps, each bound to
// the member function in its template argument. SetCallback is the only entry without kRetval.
// IsResetToDefaults and IsRemotePortVisible are the only ones given an explicit VT_BOOL type list.
// Names lists the parameter names in order, so a change to a method's parameters needs the
// matching change to its Names list here.
const InterfaceDescription& DescribeIHvFWSettings() {
  using I = IHvFWSettings;
  // A function-local static is initialised once, even under concurrent first calls, and lives
  // until program exit; the pointer held in DescribeFwCShimLib's library relies on that.
  static const InterfaceDescription description{
      IID_IHvFWSettings,
      u"IHvFWSettings",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {Method<&I::SetCallback>(1, u"SetCallback").Names({u"pdispCallback"}),
       Method<&I::GetState>(2, u"GetState", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::GetDrawerList>(3, u"GetDrawerList", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::GetReenablePeriods>(4, u"GetReenablePeriods", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::as_SetState>(5, u"as_SetState", kRetval).Names({u"vbOn", u"vReenable", u"vtDisp", u"plResult"}),
       Method<&I::GetSecurityLevel>(6, u"GetSecurityLevel", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::SetSecurityLevel>(7, u"SetSecurityLevel", kRetval).Names({u"pvLevel", u"vtDisp", u"plResult"}),
       Method<&I::GetSmartRecomendations>(8, u"GetSmartRecomendations", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::SetSmartRecomendations>(9, u"SetSmartRecomendations", kRetval)
           .Names({u"vbShowSmartRecos", u"vbAutomatic", u"vbEnableProtStartup", u"vbAllowIcmp", u"vbEnableUdp",
                   u"vtDisp", u"plResult"}),
       Method<&I::GetEventLog>(10, u"GetEventLog", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::SetEventLog>(11, u"SetEventLog", kRetval)
           .Names({u"vbEnable", u"vbBlockedProgs", u"vbIcmpPings", u"vbBannedIpAddActivity", u"vbSystemPortEvents",
                   u"vbIdsEvents", u"vbUnknownPortEvents", u"vbDoNotLogOnPort", u"vsPort", u"vtDisp", u"plResult"}),
       Method<&I::as_GetProgramPermissions>(12, u"as_GetProgramPermissions", kRetval)
           .Names({u"vtDisp", u"plResult"}),
       Method<&I::as_AddProgram>(13, u"as_AddProgram", kRetval)
           .Names({u"vsFilePath", u"vlPermission", u"vScope", u"vlIPReputation", u"vtDisp", u"plResult"}),
       Method<&I::EditProgram>(14, u"EditProgram", kRetval)
           .Names({u"vProgramId", u"vlPermission", u"vScope", u"vlIPReputation", u"vtDisp", u"plResult"}),
       Method<&I::RemovePrograms>(15, u"RemovePrograms", kRetval).Names({u"vProgramId", u"vtDisp", u"plResult"}),
       Method<&I::as_GetIPAddresses>(16, u"as_GetIPAddresses", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::AddIPAddress>(17, u"AddIPAddress", kRetval)
           .Names({u"vNotes", u"vType", u"vStartAddress", u"vEndAddress", u"vTrust", u"vEpiresIn", u"vtDisp",
                   u"plResult"}),
       Method<&I::EditIPAddress>(18, u"EditIPAddress", kRetval)
           .Names({u"vIPId", u"vNotes", u"vType", u"vStartAddress", u"vEndAddress", u"vTrust", u"vEpiresIn",
                   u"vtDisp", u"plResult"}),
       Method<&I::RemoveIPAddresses>(19, u"RemoveIPAddresses", kRetval).Names({u"vIPId", u"vtDisp", u"plResult"}),
       Method<&I::as_GetSystemServices>(20, u"as_GetSystemServices", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::AddSystemService>(21, u"AddSystemService", kRetval)
           .Names({u"vName", u"vEnable", u"vCategory", u"vTcpLocal", u"vUdpLocal", u"vTcpRemote", u"vUdpRemote",
                   u"vNotes", u"vNetworkType", u"vFwdPortActivity", u"vtDisp", u"plResult"}),
       Method<&I::EditSystemService>(22, u"EditSystemService", kRetval)
           .Names({u"vSytemServiceID", u"vName", u"vEnable", u"vCategory", u"vTcpLocal", u"vUdpLocal", u"vTcpRemote",
                   u"vUdpRemote", u"vNotes", u"vNetworkType", u"vFwdPortActivity", u"vtDisp", u"plResult"}),
       Method<&I::RemoveSystemServices>(23, u"RemoveSystemServices", kRetval)
           .Names({u"vSytemServiceID", u"vtDisp", u"plResult"}),
       Method<&I::as_GetIntrusionDetection>(24, u"as_GetIntrusionDetection", kRetval)
           .Names({u"vtDisp", u"plResult"}),
       Method<&I::EditIntrusionDetection>(25, u"EditIntrusionDetection", kRetval)
           .Names({u"vIntrusionID", u"vDetect", u"vtDisp", u"plResult"}),
       Method<&I::ResetToDefaults>(26, u"ResetToDefaults", kRetval).Names({u"plResult"}),
       Method<&I::IsResetToDefaults>(27, u"IsResetToDefaults", kRetval).Types({VT_BOOL}).Names({u"pbIsDefault"}),
       Method<&I::IsRemotePortVisible>(28, u"IsRemotePortVisible", kRetval).Types({VT_BOOL}).Names({u"pbIsVisible"}),
       Method<&I::as_GetIPReputation>(29, u"as_GetIPReputation", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::EditIPReputation>(30, u"EditIPReputation", kRetval)
           .Names({u"vIPId", u"vBlockConnections", u"vtDisp", u"plResult"}),
       Method<&I::RemoveIPReputation>(31, u"RemoveIPReputation", kRetval).Names({u"vIPId", u"vtDisp", u"plResult"}),
       Method<&I::EnableIPReputation>(32, u"EnableIPReputation", kRetval).Names({u"vEnable", u"vtDisp", u"plResult"}),
       Method<&I::GetHips>(33, u"GetHips", kRetval).Names({u"vtDisp", u"plResult"}),
       Method<&I::SetHips>(34, u"SetHips", kRetval).Names({u"vbHipsEnable", u"viHipsLevels", u"vtDisp", u"plResult"})}};
  // Returns the static itself, never a copy, so every caller sees the same address.
  return description;
}

// IPtxpWebTrafficStat mixes property getters, one property setter and plain methods under DISPIDs
// 1 to 9. GlobalValue names two indexes before its value, and Update has no named parameters. RTL
// is the only put and is typed VT_BOOL, and LoadString alone carries kRetval.
const InterfaceDescription& DescribeIPtxpWebTrafficStat() {
  using I = IPtxpWebTrafficStat;
  static const InterfaceDescription description{
      IID_IPtxpWebTrafficStat,
      u"IPtxpWebTrafficStat",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {plat::com::PropGet<&I::get_GlobalValue>(1, u"GlobalValue").Names({u"vType", u"vId", u"value"}),
       Method<&I::ChangeTrafficGraphType>(2, u"ChangeTrafficGraphType").Names({u"vType", u"vUpdateGraph"}),
       Method<&I::Update>(3, u"Update"),
       plat::com::PropGet<&I::get_TrafficGraph>(4, u"TrafficGraph").Names({u"url"}),
       plat::com::PropGet<&I::get_PieGraph>(5, u"PieGraph").Names({u"url"}),
       plat::com::PropGet<&I::get_PieData>(6, u"PieData").Names({u"legend"}),
       plat::com::PropGet<&I::get_Applications>(7, u"Applications").Names({u"applications"}),
       plat::com::PropPut<&I::put_RTL>(8, u"RTL").Types({VT_BOOL}).Names({u"rtl"}),
       Method<&I::LoadString>(9, u"LoadString", kRetval).Names({u"vId", u"text"})}};
  return description;
}

// IPtxpWebAppTraffic consists only of property getters under DISPIDs 1 to 8; Port, Listening and
// RemoteIP take the index vIndex ahead of the value they return.
const InterfaceDescription& DescribeIPtxpWebAppTraffic() {
  using I = IPtxpWebAppTraffic;
  static const InterfaceDescription description{
      IID_IPtxpWebAppTraffic,
      u"IPtxpWebAppTraffic",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {plat::com::PropGet<&I::get_Name>(1, u"Name").Names({u"name"}),
       plat::com::PropGet<&I::get_Path>(2, u"Path").Names({u"path"}),
       plat::com::PropGet<&I::get_TrafficGraph>(3, u"TrafficGraph").Names({u"url"}),
       plat::com::PropGet<&I::get_Icon>(4, u"Icon").Names({u"url"}),
       plat::com::PropGet<&I::get_Connections>(5, u"Connections").Names({u"count"}),
       plat::com::PropGet<&I::get_Port>(6, u"Port").Names({u"vIndex", u"port"}),
       plat::com::PropGet<&I::get_Listening>(7, u"Listening").Names({u"vIndex", u"listening"}),
       plat::com::PropGet<&I::get_RemoteIP>(8, u"RemoteIP").Names({u"vIndex", u"address"})}};
  return description;
}

// The declared-only types live in one static vector. It is const and never resized after
// construction, so the addresses of its elements, which the library stores, stay valid.
const std::vector<InterfaceDescription>& Declarations() {
  // Only the interface and the two coclasses carry real identifiers; the enumeration and the four
  // records use GUID_NULL.
  static const std::vector<InterfaceDescription> declarations{
      Declared(IID_IHvProtectionCShim, u"IHvProtectionCShim", TKIND_INTERFACE),
      Declared(GUID_NULL, u"HvLinkType", TKIND_ENUM),
      Declared(GUID_NULL, u"tagPROT_PROBLEM_DESCRIPTION", TKIND_RECORD),
      Declared(GUID_NULL, u"tagPROT_TYPE_DESCRIPTION", TKIND_RECORD),
      Declared(GUID_NULL, u"tagPROT_ALERT_PROPS", TKIND_RECORD),
      Declared(GUID_NULL, u"tagPROT_ACTION_DESCRIPTION", TKIND_RECORD),
      Declared(CLSID_FirewallSettings, u"FirewallSettings", TKIND_COCLASS),
      Declared(CLSID_TrafficMonitor, u"TrafficMonitor", TKIND_COCLASS),
  };
  return declarations;
}

}  // namespace

// Returns the whole library description, built once by the immediately invoked lambda below; the
// first call also builds every interface description it points to.
const plat::com::TypeLibraryDescription& DescribeFwCShimLib() {
  static const plat::com::TypeLibraryDescription library = [] {
    // Library identifier, major version 1, minor version 0, the name, and the three described
    // interfaces in the order IHvFWSettings, IPtxpWebTrafficStat, IPtxpWebAppTraffic.
    plat::com::TypeLibraryDescription d{LIBID_FwCShimLib, 1, 0, u"FwCShimLib",
                                               {&DescribeIHvFWSettings(), &DescribeIPtxpWebTrafficStat(),
                                                &DescribeIPtxpWebAppTraffic()}};
    // Appends the eight declarations after them, so the interfaces list ends with 11 entries. The
    // loop takes references, so the stored pointers refer to the vector's own elements rather than
    // to copies.
    for (const InterfaceDescription& declared : Declarations()) d.interfaces.push_back(&declared);
    return d;
  }();
  // Every call returns the same object.
  return library;
}
