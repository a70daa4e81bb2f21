/*
 * Acts as a late-bound property bag over IDispatch: a fixed table of thirty names gives each name
 * a DISPID counted from kFirstDynamicDispid, GetIDsOfNames turns a name into that DISPID, and
 * Invoke gets or puts the VARIANT stored under the matching name. Values live in m_properties
 * keyed by name. They are created empty on first use, copied in and out with VariantCopy, and
 * cleared by the destructor. A caller resolves a name first, then invokes with the DISPID it got
 * back.
 */
#include "module/ptxif/hv_dynamic_interface.h"

#include <array>

namespace Tavin {
namespace {

// The DISPID table, read-only for the life of the library.
constexpr std::array<std::u16string_view, 30> kDynamicNames = {
    u"bEnableUiVisible",
    u"bBlockedProgsUiVisible",
    u"bIcmpPingsUiVisible",
    u"bBannedIpAddActivityUiVisible",
    u"bSystemPortEventsUiVisible",
    u"bIdsEventsUiVisible",
    u"bUnknownPortEventsUiVisible",
    u"bDoNotLogOnPortUiVisible",
    u"bEnable",
    u"bBlockedProgs",
    u"bIcmpPings",
    u"bBannedIpAddActivity",
    u"bSystemPortEvents",
    u"bIdsEvents",
    u"bUnknownPortEvents",
    u"bDoNotLogOnPort",
    u"sPort",
    u"bHipsEnableUiVisible",
    u"bHipsLevelUiVisible",
    u"bHipsEnable",
    u"iHipsLevel",
    u"bShowSmartRecos",
    u"bAutomatic",
    u"bEnableProtStartup",
    u"bAllowIcmp",
    u"bEnableUdp",
    u"Level",
    u"length",
    u"SytemServiceID",
    u"successful",
};

}  // namespace

std::u16string_view DynamicPropertyName(DISPID id) {
  // Ids map to table positions counted from kFirstDynamicDispid: for example, kFirstDynamicDispid
  // + 16 gives "sPort", and ids outside the range give an empty view.
  if (id < kFirstDynamicDispid || id > kLastDynamicDispid) return {};
  return kDynamicNames[static_cast<std::size_t>(id - kFirstDynamicDispid)];
}

HvDynamicInterface::~HvDynamicInterface() {
  // Each stored VARIANT is cleared, releasing any strings or interfaces it holds.
  for (auto& [name, value] : m_properties) VariantClear(&value);
}

STDMETHODIMP HvDynamicInterface::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP HvDynamicInterface::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return S_OK;
}

STDMETHODIMP HvDynamicInterface::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || count == 0 || names[0] == nullptr || ids == nullptr) return E_INVALIDARG;
  const std::u16string_view wanted(names[0]);
  // A linear, case-sensitive scan; only names[0] is resolved and only ids[0] is written, whatever
  // count says.
  for (DISPID id = kFirstDynamicDispid; id <= kLastDynamicDispid; ++id) {
    if (DynamicPropertyName(id) == wanted) {
      ids[0] = id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP HvDynamicInterface::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                        VARIANT* result, EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (id < kFirstDynamicDispid || id > kLastDynamicDispid) return DISP_E_NONAMEDARGS;
  const std::u16string name(DynamicPropertyName(id));
  // flags must equal one flag exactly; a combined value such as DISPATCH_METHOD |
  // DISPATCH_PROPERTYGET falls through to the last return.
  if (flags == DISPATCH_PROPERTYGET) return GetValue(name, result);
  if (flags == DISPATCH_PROPERTYPUT) {
    if (params == nullptr || params->cArgs == 0 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
    // Only the first argument is stored; any further ones are ignored.
    return SetValue(name, &params->rgvarg[0]);
  }
  return DISP_E_NONAMEDARGS;
}

HRESULT HvDynamicInterface::GetValue(const std::u16string& name, VARIANT* out) {
  if (out == nullptr) return E_INVALIDARG;
  // Reading a name never set adds it as VT_EMPTY, so the get returns an empty value instead of
  // failing.
  auto [entry, added] = m_properties.try_emplace(name);
  if (added) VariantInit(&entry->second);
  // VariantCopy clears *out first, so out must already hold an initialized VARIANT.
  VariantCopy(out, &entry->second);
  return S_OK;
}

HRESULT HvDynamicInterface::SetValue(const std::u16string& name, const VARIANT* value) {
  auto [entry, added] = m_properties.try_emplace(name);
  if (added) VariantInit(&entry->second);
  // The old value is cleared before the copy, and a null value leaves the entry VT_EMPTY.
  VariantClear(&entry->second);
  if (value != nullptr) VariantCopy(&entry->second, value);
  return S_OK;
}

}  // namespace Tavin
