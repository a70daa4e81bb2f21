/*
 * Builds, once each, the type descriptions from which the two type libraries are made. Each
 * Describe function keeps its description in a function-local static and returns a reference, so a
 * library can hold plain pointers to its entries. ZuREDor lists its interface descriptions first,
 * then the event interfaces and records declared without members, then its three coclasses.
 * PTXOEMLib reuses the configuration descriptions and adds only the OEM coclass. IHvVersion's
 * members get their own Invoke, because their string outputs cannot travel in a VARIANT.
 */
#include "ptxapi/root/api_type_library.h"

#include "idl/hvfw_events.h"
#include "idl/ptx_api.h"
#include "ptxapi/templates/api_type_descriptions.h"

#include <objbase.h>

#include <vector>

using plat::com::InterfaceDescription;
using plat::com::kRetval;
using plat::com::MemberDescription;
using plat::com::Method;

namespace {

// The member ids a type library gives the methods of an interface derived from IUnknown
// that names none: 0x60010000 on, in table order.
constexpr DISPID kFirstDefaultId = 0x60010000;

// IHvVersion's methods hand out task-allocated strings, which no VARIANT carries: Invoke
// calls the method, frees what it gave and passes back its product result alone.
template <HRESULT (STDMETHODCALLTYPE IHvVersion::*M)(LPWSTR*, LONG*)>
HRESULT InvokeVersionMember(void* instance, const MemberDescription&, DISPPARAMS* params, VARIANT*, UINT*,
                            HRESULT* called) {
  // Zero, one or two arguments are accepted. With fewer than two, the method still runs but no
  // product result is passed back.
  if (params == nullptr || params->cArgs > 2) return DISP_E_BADPARAMCOUNT;
  LPWSTR text = nullptr;
  LONG result = 0;
  *called = (static_cast<IHvVersion*>(instance)->*M)(&text, &result);
  // The string is freed whatever the method returned. A method that left it null frees nothing,
  // since CoTaskMemFree ignores null.
  CoTaskMemFree(text);
  // The last argument, when given by reference, takes the product result.
  if (params->cArgs == 2 && params->rgvarg[0].vt == (VT_BYREF | VT_I4) && params->rgvarg[0].plVal != nullptr)
    *params->rgvarg[0].plVal = result;
  // S_OK reports only that the dispatch itself worked. The method's own HRESULT goes back through
  // *called.
  return S_OK;
}

template <HRESULT (STDMETHODCALLTYPE IHvVersion::*M)(LPWSTR*, LONG*)>
MemberDescription VersionMember(DISPID id, std::u16string name, const char16_t* textName) {
  MemberDescription member;
  member.name = std::move(name);
  member.id = id;
  member.kind = INVOKE_FUNC;
  // Both parameters are described as outputs, so a type library reader sees the method's full
  // signature, even though Invoke passes back only the second.
  member.params = {{VT_BYREF | VT_LPWSTR, PARAMFLAG_FOUT, textName}, {VT_BYREF | VT_I4, PARAMFLAG_FOUT, u"plResult"}};
  member.invoke = &InvokeVersionMember<M>;
  return member;
}

// An entry of a library that declares a type without members (an interface PtxApi does
// not implement, a record, a class).
InterfaceDescription Declared(const GUID& id, std::u16string name, TYPEKIND kind) {
  // Zero type flags and an empty member list: the entry carries only the id, name and kind.
  return InterfaceDescription{id, std::move(name), kind, 0, {}};
}

const std::vector<InterfaceDescription>& EventDeclarations() {
  // Built on the first call and kept for the process. The library stores the addresses of these
  // elements, so the vector is never changed after construction. Records carry GUID_NULL as their
  // id.
  static const std::vector<InterfaceDescription> declarations{
      Declared(IID_IHvFWNetworkApplicationEvent, u"IHvFWNetworkApplicationEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWNetworkApplicationEventAction, u"IHvFWNetworkApplicationEventAction", TKIND_INTERFACE),
      Declared(IID_IHvFWBlockedIncomingEvent, u"IHvFWBlockedIncomingEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWBlockedIncomingEvent2, u"IHvFWBlockedIncomingEvent2", TKIND_INTERFACE),
      Declared(IID_IHvFWBlockedIncomingEvent3, u"IHvFWBlockedIncomingEvent3", TKIND_INTERFACE),
      Declared(IID_IHvFWBlockedIncomingEventIPv6, u"IHvFWBlockedIncomingEventIPv6", TKIND_INTERFACE),
      Declared(IID_IHvFWIntrusionDetectedEvent, u"IHvFWIntrusionDetectedEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWNewNetworkEvent, u"IHvFWNewNetworkEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWNewNetworkEventIPv6, u"IHvFWNewNetworkEventIPv6", TKIND_INTERFACE),
      Declared(IID_IHvFWNewNetworkEventAction, u"IHvFWNewNetworkEventAction", TKIND_INTERFACE),
      Declared(IID_IHvFWSettingsEvent, u"IHvFWSettingsEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWSolviqueEvent, u"IHvFWSolviqueEvent", TKIND_INTERFACE),
      Declared(IID_IHvFWHipsEvent, u"IHvFWHipsEvent", TKIND_INTERFACE),
      Declared(GUID_NULL, u"HVFW_APPLICATION", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_EVENT_BLOCKED", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_EVENT_BLOCKED2", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_EVENT_BLOCKED3", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_EVENT_BLOCKED_IPV6", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_NETWORK", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_NETWORK_IPV6", TKIND_RECORD),
      Declared(GUID_NULL, u"HVFW_SOLVIQUE", TKIND_RECORD),
  };
  return declarations;
}

const InterfaceDescription& ConfigClassDeclaration() {
  // Static, so the pointer ZuREDor stores stays valid.
  static const InterfaceDescription d =
      Declared(CLSID_HvPersonalFirewallConfig, u"HvPersonalFirewallConfig", TKIND_COCLASS);
  return d;
}

}  // namespace

const InterfaceDescription& DescribeIHvConfigCategory() {
  // GetConfig has id 1 here and in IHvFW, so a caller reaches it by the same id through either
  // interface.
  static const InterfaceDescription description{
      IID_IHvConfigCategory,
      u"IHvConfigCategory",
      TKIND_INTERFACE,
      TYPEFLAG_FOLEAUTOMATION,
      {Method<&IHvConfigCategory::GetConfig>(1, u"GetConfig", kRetval)
           .Names({u"lConfigCatID", u"pvDisp", u"plResult"})}};
  return description;
}

const InterfaceDescription& DescribeIHvFW() {
  // Apart from GetConfig at 1, the methods take the fixed ids 100 to 103.
  static const InterfaceDescription description{
      IID_IHvFW,
      u"IHvFW",
      TKIND_INTERFACE,
      TYPEFLAG_FOLEAUTOMATION,
      {Method<&IHvFW::GetConfig>(1, u"GetConfig", kRetval).Names({u"lConfigCatID", u"pvDisp", u"plResult"}),
       Method<&IHvFW::Enable>(100, u"Enable", kRetval).Names({u"plResult"}),
       Method<&IHvFW::Disable>(101, u"Disable", kRetval).Names({u"plResult"}),
       Method<&IHvFW::UpdateOEM>(102, u"UpdateOEM", kRetval).Names({u"plResult"}),
       Method<&IHvFW::UpdateData>(103, u"UpdateData", kRetval).Names({u"plResult"})}};
  return description;
}

const InterfaceDescription& DescribeIHvApp2() {
  // No explicit ids are named, so the ids follow table order. GetState is 0x60010000 and Shutdown
  // is 0x60010003.
  static const InterfaceDescription description{
      IID_IHvApp2,
      u"IHvApp2",
      TKIND_INTERFACE,
      TYPEFLAG_FOLEAUTOMATION,
      {Method<&IHvApp2::GetState>(kFirstDefaultId, u"GetState").Names({u"pdwState", u"plResult"}),
       Method<&IHvApp2::Enable>(kFirstDefaultId + 1, u"Enable").Names({u"bEnable", u"plResult"}),
       Method<&IHvApp2::Start>(kFirstDefaultId + 2, u"Start").Names({u"plResult"}),
       Method<&IHvApp2::Shutdown>(kFirstDefaultId + 3, u"Shutdown").Names({u"plResult"})}};
  return description;
}

const InterfaceDescription& DescribeIHvVersion() {
  // GetVersion takes 0x60010000 and CheckComponents takes 0x60010001.
  static const InterfaceDescription description{
      IID_IHvVersion,
      u"IHvVersion",
      TKIND_INTERFACE,
      TYPEFLAG_FOLEAUTOMATION,
      {VersionMember<&IHvVersion::GetVersion>(kFirstDefaultId, u"GetVersion", u"ppwszVersion"),
       VersionMember<&IHvVersion::CheckComponents>(kFirstDefaultId + 1, u"CheckComponents",
                                                   u"ppwszMissingComponents")}};
  return description;
}

const plat::com::TypeLibraryDescription& DescribeZuREDorLibrary() {
  static const plat::com::TypeLibraryDescription library = [] {
    // Entry order is library index order: these seven interfaces take indices 0 to 6.
    std::vector<const InterfaceDescription*> entries{&DescribeIHvConfig(), &DescribeIHvCollection(),
                                                     &DescribeIHvFWConfigCollection(), &DescribeIHvConfigCategory(),
                                                     &DescribeIHvFW(), &DescribeIHvApp2(), &DescribeIHvVersion()};
    // The 21 declarations (13 event interfaces, 8 records) take indices 7 to 27.
    for (const auto& declared : EventDeclarations()) entries.push_back(&declared);
    // Static inside the lambda, so their addresses outlive the lambda's return.
    static const InterfaceDescription versionClass =
        Declared(CLSID_HvPersonalFirewallVersion, u"HvPersonalFirewallVersion", TKIND_COCLASS);
    static const InterfaceDescription appClass =
        Declared(CLSID_HvPersonalFirewallApp, u"HvPersonalFirewallApp", TKIND_COCLASS);
    // The three coclasses come last, at indices 28 to 30: configuration, version, application.
    entries.push_back(&ConfigClassDeclaration());
    entries.push_back(&versionClass);
    entries.push_back(&appClass);
    // Version 1.0.
    return plat::com::TypeLibraryDescription{LIBID_ZuREDor, 1, 0, u"ZuREDor", std::move(entries)};
  }();
  return library;
}

const plat::com::TypeLibraryDescription& DescribePTXOEMLibrary() {
  static const InterfaceDescription oemClass =
      Declared(CLSID_HvPersonalFirewallConfigOEM, u"HvPersonalFirewallConfigOEM", TKIND_COCLASS);
  // Four entries: the two configuration interfaces, IHvFW, and the OEM class. No collection, event
  // or record types are included.
  static const plat::com::TypeLibraryDescription library{
      LIBID_PTXOEMLib,
      1,
      0,
      u"PTXOEMLib",
      {&DescribeIHvConfig(), &DescribeIHvConfigCategory(), &DescribeIHvFW(), &oemClass}};
  return library;
}
