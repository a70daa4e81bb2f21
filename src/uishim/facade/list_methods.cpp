// The rows of the five lists: edits and removals by row id, and the adds of address and
// system-service rules. Each method holds its list's lock from before the row lookup until
// its result is reported.
#include "uishim/facade/firewall_settings.h"

#include "shared/logging/logging.h"
#include "uishim/facade/id_list.h"
#include "uishim/facade/method_inputs.h"
#include "uishim/facade/port_list.h"
#include "uishim/facade/result_object.h"
#include "uishim/facade/rule_dates.h"
#include "uishim/facade/script_inputs.h"
#include "uishim/facade/value_translations.h"

#include <vector>

namespace uishim {
namespace {

using ListGuard = ATL::CComCritSecLock<ATL::CComAutoCriticalSection>;

LPCOLESTR Text(const ATL::CComVariant& value) {
  // A non-text or null BSTR reads as "", so logging and port parsing never get a null pointer.
  return value.vt == VT_BSTR && value.bstrVal != nullptr ? value.bstrVal : u"";
}

// Takes the item out of the collection and applies the collection.
HRESULT RemoveFromList(IHvFWConfigCollection* collection, IHvConfig* item, LONG* hrHv) {
  // Without a fetched collection nothing is removed and *hrHv is left untouched.
  if (collection == nullptr) return E_FAIL;
  ATL::CComPtr<IDispatch> object;
  HRESULT hr = item->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  // The item goes to RemoveItem as an IDispatch inside a VARIANT. The collection is applied only
  // after the removal succeeded.
  hr = collection->RemoveItem(ATL::CComVariant(object.p), hrHv);
  if (!HvApiCallFailed(hr, *hrHv)) hr = collection->Apply(hrHv);
  return hr;
}

// The port-list inputs of a system-service rule, in the order of their properties.
constexpr LONG kPortProperties[] = {HVFW_SYSSERVICE_TCP_LOCAL_PORTS, HVFW_SYSSERVICE_UDP_LOCAL_PORTS,
                                    HVFW_SYSSERVICE_TCP_REMOTE_PORTS, HVFW_SYSSERVICE_UDP_REMOTE_PORTS};

// The inputs of a system-service rule after conversion: name, enabled, category, TCP
// local, UDP local, TCP remote, UDP remote, notes, network type, forwarding.
enum ServiceInput { kName, kEnable, kCategory, kTcpLocal, kUdpLocal, kTcpRemote, kUdpRemote, kNotes, kNetwork, kFwd };

// True for indices 3 to 6, the four port-list inputs.
bool IsPortInput(int k) { return k >= kTcpLocal && k <= kUdpRemote; }

// The inputs of a system-service rule converted to their types; false (the failure
// reported) when one cannot be. A port list not given at all (VT_EMPTY) stays so: the
// rule keeps the list it has.
bool TakeServiceInputs(ULONG functionId, const VARIANT* const (&inputs)[10], ATL::CComVariant (&in)[10],
                       const VARIANT& vtDisp, LONG* plResult) {
  // Each type sits at the index of its ServiceInput name, so kTypes[kNetwork] is VT_I4.
  static constexpr VARTYPE kTypes[10] = {VT_BSTR, VT_BOOL, VT_BSTR, VT_BSTR, VT_BSTR,
                                         VT_BSTR, VT_BSTR, VT_BSTR, VT_I4,   VT_BOOL};
  for (int k = 0; k < 10; ++k) {
    // An empty port input is skipped and its in[k] stays VT_EMPTY. Inputs are converted one call
    // at a time, so the first one that fails is reported and the rest are not converted.
    if (IsPortInput(k) && Dereferenced(*inputs[k]).vt == VT_EMPTY) continue;
    if (!TakeInputs(functionId, {{*inputs[k], kTypes[k], in[k]}}, vtDisp, plResult)) return false;
  }
  return true;
}

// The inputs of an address rule converted to their types: notes, address type, first and
// last address, trust and days to expiry.
struct AddressInputs {
  ATL::CComVariant notes, type, first, last, trust, expires;

  bool Take(ULONG functionId, const VARIANT& vNotes, const VARIANT& vType, const VARIANT& vStartAddress,
            const VARIANT& vEndAddress, const VARIANT& vTrust, const VARIANT& vEpiresIn, const VARIANT& vtDisp,
            LONG* plResult) {
    // All six inputs are converted in one TakeInputs call. On false the callers return S_OK at
    // once and add no report of their own.
    return TakeInputs(functionId,
                      {{vNotes, VT_BSTR, notes},
                       {vType, VT_I4, type},
                       {vStartAddress, VT_BSTR, first},
                       {vEndAddress, VT_BSTR, last},
                       {vTrust, VT_I4, trust},
                       {vEpiresIn, VT_I4, expires}},
                      vtDisp, plResult);
  }
};

// Whether every port-list text given for a rule reads as a list of ranges.
bool PortTextsValid(const ATL::CComVariant* inputs) {
  for (int k = kTcpLocal; k <= kUdpRemote; ++k) {
    // Only port lists that were given are parsed, so a rule with no port inputs passes.
    if (inputs[k].vt != VT_EMPTY && !ParsePortListText(Text(inputs[k]))) return false;
  }
  return true;
}

}  // namespace

IHvConfig* CFirewallSettings::CachedRow(ShimList list, ULONG functionId, LONG rowId, const VARIANT& vtDisp,
                                        LONG* plResult) {
  // The id is cast to ULONG, so -1 becomes 4294967295. That matches only if the counter has
  // reached it.
  IHvConfig* item = Cache(list).Find(static_cast<ULONG>(rowId));
  if (item == nullptr) {
    *plResult = kRowNotCached;
    Format_Error(functionId, 0, kRowNotCached, vtDisp);
  }
  return item;
}

void CFirewallSettings::EditRow(ShimList list, ULONG functionId, LONG rowId, const RowWrites& writes,
                                const VARIANT& vtDisp, LONG* plResult) {
  // The lock covers lookup, writes and Apply. A ResetToDefaults Clear under the same lock cannot
  // drop the item halfway through.
  ListGuard guard(ListLock(list));
  IHvConfig* item = CachedRow(list, functionId, rowId, vtDisp, plResult);
  if (item == nullptr) return;
  // writes answers nullopt when everything was written, or the HRESULT to report. In that case the
  // item is not applied, and *plResult keeps whatever writes left there. EditIPAddress, for
  // example, returns S_OK with its check code in *plResult.
  if (const auto failure = writes(item)) {
    Format_Error(functionId, *failure, *plResult, vtDisp);
    return;
  }
  // Only the item is applied here, not its collection. NotifySuccess runs only when CallSucceeded
  // accepts Apply's result.
  if (CallSucceeded(item->Apply(plResult), functionId, vtDisp, plResult)) NotifySuccess(vtDisp);
}

HRESULT CFirewallSettings::WriteServiceRule(IHvConfig* item, const ATL::CComVariant* in, LONG* hrHv) {
  // Results of the name, enabled and category writes are not checked. Only a failing port list
  // stops the write, and the later fields stay unwritten.
  item->SetValue(HVFW_SYSSERVICE_NAME, in[kName], hrHv);
  item->SetValue(HVFW_SYSSERVICE_ENABLED, in[kEnable], hrHv);
  item->SetValue(HVFW_SYSSERVICE_CATEGORY, in[kCategory], hrHv);
  for (int k = kTcpLocal; k <= kUdpRemote; ++k) {
    // k - kTcpLocal maps inputs 3..6 onto kPortProperties 0..3.
    const HRESULT hr = SetPortList(item, kPortProperties[k - kTcpLocal], in[k], hrHv);
    if (HvApiCallFailed(hr, *hrHv)) return hr;
  }
  item->SetValue(HVFW_SYSSERVICE_DESCRIPTION, in[kNotes], hrHv);
  // The numeric network type becomes a boolean: a non-zero StandardNetworkOnly answer writes true.
  item->SetValue(HVFW_SYSSERVICE_STANDARD_ONLY, ATL::CComVariant(StandardNetworkOnly(in[kNetwork].lVal) != 0), hrHv);
  item->SetValue(HVFW_SYSSERVICE_FORWARD, in[kFwd], hrHv);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::EditProgram(VARIANT vProgramId, VARIANT vlPermission, VARIANT vScope,
                                            VARIANT vlIPReputation, VARIANT vtDisp, LONG* plResult) {
  // Only a null plResult gives an error HRESULT. Every other outcome returns S_OK and is reported
  // through *plResult and vtDisp.
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant id, permission, scope, reputation;
  // If an input does not convert, the list is neither locked nor touched.
  if (!TakeInputs(kFnEditProgram,
                  {{vProgramId, VT_I4, id},
                   {vlPermission, VT_I4, permission},
                   {vScope, VT_I4, scope},
                   {vlIPReputation, VT_I4, reputation}},
                  vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::EditProgram",
          u"Editing application rule: vProgramId.lVal=%u, vlPermission.lVal=%u, vScope.lVal=%u, "
          u"vlIPReputation.lVal=%u",
          id.lVal, permission.lVal, scope.lVal, reputation.lVal);
  // The writes run in order, and the first failing SetValue stops them. Earlier values stay
  // written on the cached item, but EditRow does not apply it.
  const auto writes = [&](IHvConfig* item) -> std::optional<HRESULT> {
    const struct {
      LONG property;
      ATL::CComVariant value;
    } values[] = {{HVFW_APPRULE_PERMISSION, ATL::CComVariant(PermissionToApi(permission.lVal))},
                  {HVFW_APPRULE_SCOPE, scope},
                  {HVFW_APPRULE_SOLVIQUE, reputation}};
    for (const auto& value : values) {
      const HRESULT hr = item->SetValue(value.property, value.value, plResult);
      if (HvApiCallFailed(hr, *plResult)) return hr;
    }
    return std::nullopt;
  };
  EditRow(ShimList::Programs, kFnEditProgram, id.lVal, writes, vtDisp, plResult);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::AddIPAddress(VARIANT vNotes, VARIANT vType, VARIANT vStartAddress,
                                             VARIANT vEndAddress, VARIANT vTrust, VARIANT vEpiresIn, VARIANT vtDisp,
                                             LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  AddressInputs in;
  if (!in.Take(kFnAddIPAddress, vNotes, vType, vStartAddress, vEndAddress, vTrust, vEpiresIn, vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::AddIPAddress",
          u"Adding IP rule: vNotes.bstrVal=%s, vType.lVal=%u, vStartAddress.bstrVal=%s, vEndAddress.bstrVal=%s, "
          u"vTrust.lVal=%u, vEpiresIn.lVal=%u",
          Text(in.notes), in.type.lVal, Text(in.first), Text(in.last), in.trust.lVal, in.expires.lVal);
  // The lock is taken before validation, so the duplicate check, the creation and the cache add
  // all see the same list.
  ListGuard guard(ListLock(ShimList::IPAddresses));
  *plResult = ValidateIPRule(in.type.lVal == 0, in.first, in.last, 0);
  if (*plResult != 0) {
    Format_Error(kFnAddIPAddress, 0, *plResult, vtDisp);
    return S_OK;
  }
  ATL::CComPtr<IHvConfig> item;
  // CreateIPRule uses the cached collection, so adding before the address list was fetched fails
  // with E_FAIL.
  if (!CallSucceeded(CreateIPRule(in.notes, in.first, in.last, in.trust.lVal, in.expires.lVal, item, plResult),
                     kFnAddIPAddress, vtDisp, plResult))
    return S_OK;
  // The new row gets an id only after AddItem and Apply succeeded. The script receives that id as
  // "IPId".
  const ULONG rowId = Cache(ShimList::IPAddresses).Add(HVFWCONFIG_IP_RULES, item);
  PutResult(vtDisp, u"IPId", ATL::CComVariant(static_cast<LONG>(rowId)));
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::EditIPAddress(VARIANT vIPId, VARIANT vNotes, VARIANT vType, VARIANT vStartAddress,
                                              VARIANT vEndAddress, VARIANT vTrust, VARIANT vEpiresIn, VARIANT vtDisp,
                                              LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant id;
  AddressInputs in;
  // The id is converted first. If it fails, the address inputs are not converted at all.
  if (!TakeInputs(kFnEditIPAddress, {{vIPId, VT_I4, id}}, vtDisp, plResult) ||
      !in.Take(kFnEditIPAddress, vNotes, vType, vStartAddress, vEndAddress, vTrust, vEpiresIn, vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::EditIPAddress",
          u"Editting IP rule: vNotes.bstrVal=%s, vType.lVal=%u, vStartAddress.bstrVal=%s, vEndAddress.bstrVal=%s, "
          u"vTrust.lVal=%u, vEpiresIn.lVal=%u, vIPId.lVal=%u",
          Text(in.notes), in.type.lVal, Text(in.first), Text(in.last), in.trust.lVal, in.expires.lVal, id.lVal);
  const auto writes = [&](IHvConfig* item) -> std::optional<HRESULT> {
    *plResult = ValidateIPRule(in.type.lVal == 0, in.first, in.last, static_cast<ULONG>(id.lVal));
    if (*plResult != 0) return S_OK;  // the check's code alone
    // These SetValue results are ignored. The Apply in EditRow decides the outcome.
    item->SetValue(HVFW_IPRULE_DESCRIPTION, in.notes, plResult);
    item->SetValue(HVFW_IPRULE_FROM, in.first, plResult);
    item->SetValue(HVFW_IPRULE_TO, in.last, plResult);
    item->SetValue(HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(AccessLevelToApi(in.trust.lVal)), plResult);
    ATL::CComVariant expiry(-1.0, VT_DATE);
    // A negative day count writes the -1.0 date, as CreateIPRule does.
    if (in.expires.lVal >= 0) DateAfterDays(in.expires.lVal, &expiry);
    item->SetValue(HVFW_IPRULE_EXPIRATION, expiry, plResult);
    return std::nullopt;
  };
  EditRow(ShimList::IPAddresses, kFnEditIPAddress, id.lVal, writes, vtDisp, plResult);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::AddSystemService(VARIANT vName, VARIANT vEnable, VARIANT vCategory, VARIANT vTcpLocal,
                                                 VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote,
                                                 VARIANT vNotes, VARIANT vNetworkType, VARIANT vFwdPortActivity,
                                                 VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant in[10];
  if (!TakeServiceInputs(kFnAddSystemService,
                         {&vName, &vEnable, &vCategory, &vTcpLocal, &vUdpLocal, &vTcpRemote, &vUdpRemote, &vNotes,
                          &vNetworkType, &vFwdPortActivity},
                         in, vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::AddSystemService",
          u"Adding service rule: vName.bstrVal=%s, vEnable.boolVal=%d, vCategory.bstrVal=%s, vTcpLocal.bstrVal=%s, "
          u"vUdpLocal.bstrVal=%s, vTcpRemote.bstrVal=%s, vUdpRemote.bstrVal=%s, vNotes.bstrVal=%s, "
          u"vNetworkType.lVal=%u, vFwdPortActivity.boolVal=%d",
          Text(in[kName]), in[kEnable].boolVal, Text(in[kCategory]), Text(in[kTcpLocal]), Text(in[kUdpLocal]),
          Text(in[kTcpRemote]), Text(in[kUdpRemote]), Text(in[kNotes]), in[kNetwork].lVal, in[kFwd].boolVal);
  ListGuard guard(ListLock(ShimList::SystemServices));
  ListCache& cache = Cache(ShimList::SystemServices);
  // A null collection means the service list was never fetched, or was emptied by ResetToDefaults.
  if (cache.collection == nullptr) {
    *plResult = kServiceListNotFetched;
    Format_Error(kFnAddSystemService, 0, kServiceListNotFetched, vtDisp);
    return S_OK;
  }
  // Port texts are checked before CreateNew, so a bad text leaves the collection unchanged. It is
  // reported as E_INVALIDARG with HVERROR_FAILED.
  if (!PortTextsValid(in)) {
    *plResult = HVERROR_FAILED;
    Format_Error(kFnAddSystemService, E_INVALIDARG, HVERROR_FAILED, vtDisp);
    return S_OK;
  }
  ATL::CComVariant created;
  if (!CallSucceeded(cache.collection->CreateNew(&created, plResult), kFnAddSystemService, vtDisp, plResult))
    return S_OK;
  ATL::CComPtr<IHvConfig> item;
  HRESULT hr = created.vt == VT_DISPATCH && created.pdispVal != nullptr
           ? created.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&item))
           : E_NOINTERFACE;
  if (FAILED(hr)) {
    *plResult = HVERROR_FAILED;  // CreateNew's success code no longer holds
    Format_Error(kFnAddSystemService, hr, *plResult, vtDisp);
    return S_OK;
  }
  // Each step runs only after the one before succeeded: write the fields, apply the item, add it
  // to the collection, apply the collection. CallSucceeded reports the first failure.
  hr = WriteServiceRule(item, in, plResult);
  if (!HvApiCallFailed(hr, *plResult)) hr = item->Apply(plResult);
  if (!HvApiCallFailed(hr, *plResult)) hr = cache.collection->AddItem(created, plResult);
  if (!HvApiCallFailed(hr, *plResult)) hr = cache.collection->Apply(plResult);
  if (!CallSucceeded(hr, kFnAddSystemService, vtDisp, plResult)) return S_OK;
  // The row id is handed out only after every step succeeded. It is returned under the key
  // "SytemServiceID" as spelled.
  const ULONG rowId = cache.Add(HVFWCONFIG_SYSTEM_SERVICES, item);
  PutResult(vtDisp, u"SytemServiceID", ATL::CComVariant(static_cast<LONG>(rowId)));
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::EditSystemService(VARIANT vSytemServiceID, VARIANT vName, VARIANT vEnable,
                                                  VARIANT vCategory, VARIANT vTcpLocal, VARIANT vUdpLocal,
                                                  VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                                  VARIANT vNetworkType, VARIANT vFwdPortActivity, VARIANT vtDisp,
                                                  LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant id;
  ATL::CComVariant in[10];
  if (!TakeInputs(kFnEditSystemService, {{vSytemServiceID, VT_I4, id}}, vtDisp, plResult) ||
      !TakeServiceInputs(kFnEditSystemService,
                         {&vName, &vEnable, &vCategory, &vTcpLocal, &vUdpLocal, &vTcpRemote, &vUdpRemote, &vNotes,
                          &vNetworkType, &vFwdPortActivity},
                         in, vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::EditSystemService",
          u"Editting service rule: vName.bstrVal=%s, vEnable.boolVal=%d, vCategory.bstrVal=%s, vTcpLocal.bstrVal=%s, "
          u"vUdpLocal.bstrVal=%s, vTcpRemote.bstrVal=%s, vUdpRemote.bstrVal=%s, vNotes.bstrVal=%s, "
          u"vNetworkType.lVal=%u, vFwdPortActivity.boolVal=%d, vSytemServiceID.lVal=%u",
          Text(in[kName]), in[kEnable].boolVal, Text(in[kCategory]), Text(in[kTcpLocal]), Text(in[kUdpLocal]),
          Text(in[kTcpRemote]), Text(in[kUdpRemote]), Text(in[kNotes]), in[kNetwork].lVal, in[kFwd].boolVal, id.lVal);
  const auto writes = [&](IHvConfig* item) -> std::optional<HRESULT> {
    // The port texts are checked only after the row was found, so an unknown id reports
    // kRowNotCached even when a port text is also bad.
    if (!PortTextsValid(in)) {
      *plResult = HVERROR_FAILED;
      return E_INVALIDARG;
    }
    const HRESULT hr = WriteServiceRule(item, in, plResult);
    if (HvApiCallFailed(hr, *plResult)) return hr;
    return std::nullopt;
  };
  EditRow(ShimList::SystemServices, kFnEditSystemService, id.lVal, writes, vtDisp, plResult);
  return S_OK;
}

HRESULT CFirewallSettings::EditRowSwitch(ShimList list, ULONG functionId, const char16_t* function,
                                         const char16_t* text, const VARIANT& vId, const VARIANT& vFlag, LONG property,
                                         ATL::CComVariant (*value)(bool on), const VARIANT& vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant id, flag;
  if (!TakeInputs(functionId, {{vId, VT_I4, id}, {vFlag, VT_BOOL, flag}}, vtDisp, plResult)) return S_OK;
  ETW_LOG(3, kLog, function, text, id.lVal, flag.boolVal);
  const auto writes = [&](IHvConfig* item) -> std::optional<HRESULT> {
    // Only VARIANT_TRUE counts as on. The SetValue result is ignored, and EditRow's Apply decides
    // the outcome.
    item->SetValue(property, value(flag.boolVal == VARIANT_TRUE), plResult);
    return std::nullopt;
  };
  EditRow(list, functionId, id.lVal, writes, vtDisp, plResult);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::EditIntrusionDetection(VARIANT vIntrusionID, VARIANT vDetect, VARIANT vtDisp,
                                                       LONG* plResult) {
  // The intrusion-detection switch writes VT_INT 1 or 0 into HVFW_IDS_VALUE.
  return EditRowSwitch(
      ShimList::IntrusionDetection, kFnEditIntrusionDetection, u"CFirewallSettings::EditIntrusionDetection",
      u"Editting intrusion detection rule: vIntrusionID.lVal=%u, vDetect.boolVal=%d", vIntrusionID, vDetect,
      HVFW_IDS_VALUE, [](bool on) { return ATL::CComVariant(on ? 1 : 0, VT_INT); }, vtDisp, plResult);
}

STDMETHODIMP CFirewallSettings::EditIPReputation(VARIANT vIPId, VARIANT vBlockConnections, VARIANT vtDisp,
                                                 LONG* plResult) {
  // The reputation switch writes the access-level property, with the value taken from
  // ReputationBlockToApi.
  return EditRowSwitch(
      ShimList::IPReputation, kFnEditIPReputation, u"CFirewallSettings::EditIPReputation",
      u"Editting IP reputation rule: vIPId.lVal=%u, vBlockConnections.boolVal=%i", vIPId, vBlockConnections,
      HVFW_IPRULE_ACCESS_LEVEL, [](bool block) { return ATL::CComVariant(ReputationBlockToApi(block)); }, vtDisp,
      plResult);
}

HRESULT CFirewallSettings::RemoveRows(ShimList list, ULONG functionId, const char16_t* function, const char16_t* text,
                                      const VARIANT& ids, const VARIANT& vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  // The lock is taken before the ids are read, so every lookup and erase below sees one state of
  // the cache.
  ListGuard guard(ListLock(list));
  std::vector<LONG> rows;
  *plResult = ReadIdList(ids, rows);
  if (*plResult != 0) {
    Format_Error(functionId, 0, *plResult, vtDisp);
    return S_OK;
  }
  ETW_LOG(3, kLog, function, text, static_cast<ULONG>(rows.size()));
  ListCache& cache = Cache(list);
  // Rows are removed one at a time, in the order given. The first unknown or failing row stops the
  // loop, and the rows before it stay removed and applied. A repeated id, as in [5, 5], removes
  // row 5 and then reports kRowNotCached. An empty list just notifies success.
  for (const LONG rowId : rows) {
    IHvConfig* item = CachedRow(list, functionId, rowId, vtDisp, plResult);
    if (item == nullptr) return S_OK;
    if (!CallSucceeded(RemoveFromList(cache.collection, item, plResult), functionId, vtDisp, plResult)) return S_OK;
    // The id is erased only after RemoveItem and Apply succeeded, so a failed removal leaves the
    // row addressable.
    cache.Erase(static_cast<ULONG>(rowId));
  }
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::RemovePrograms(VARIANT vProgramId, VARIANT vtDisp, LONG* plResult) {
  return RemoveRows(ShimList::Programs, kFnRemovePrograms, u"CFirewallSettings::RemovePrograms",
                    u"Removing %u application rule(s)", vProgramId, vtDisp, plResult);
}

STDMETHODIMP CFirewallSettings::RemoveIPAddresses(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) {
  return RemoveRows(ShimList::IPAddresses, kFnRemoveIPAddresses, u"CFirewallSettings::RemoveIPAddresses",
                    u"Removing %u IP rule(s)", vIPId, vtDisp, plResult);
}

STDMETHODIMP CFirewallSettings::RemoveSystemServices(VARIANT vSytemServiceID, VARIANT vtDisp, LONG* plResult) {
  return RemoveRows(ShimList::SystemServices, kFnRemoveSystemServices, u"CFirewallSettings::RemoveSystemServices",
                    u"Removing %u service rule(s)", vSytemServiceID, vtDisp, plResult);
}

STDMETHODIMP CFirewallSettings::RemoveIPReputation(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) {
  return RemoveRows(ShimList::IPReputation, kFnRemoveIPReputation, u"CFirewallSettings::RemoveIPReputation",
                    u"Removing %u IP reputation rule(s)", vIPId, vtDisp, plResult);
}

}  // namespace uishim
