// The settings facade (IHvFWSettings) stood in for by a test object: it records each call
// (the method, its VARIANT arguments and its callback argument) and answers as scripted.
#pragma once

#include "idl/ptx_shim.h"

#include <atlbase.h>
#include <atlcom.h>

#include <string>
#include <vector>

namespace module_test {

// Tests script the double through its public fields before a call (answer, result, defaultFlag,
// bagValues) and read calls and putIntoBag after it. As an ATL root object it supplies no IUnknown
// methods itself, so it is created through an ATL wrapper such as CComObject. Every recorded
// method is answered with the same answer and result, whatever its name.
class FacadeDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvFWSettings {
 public:
  // QueryInterface answers IHvFWSettings and IDispatch; the IDispatch entry is reached through
  // IHvFWSettings, whose IDispatch methods the class overrides below.
  BEGIN_COM_MAP(FacadeDouble)
  COM_INTERFACE_ENTRY(IHvFWSettings)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  struct Call {
    // Name of the IHvFWSettings method as written in its Record call, so tests match calls by that
    // text.
    std::string method;
    // No reference is taken: a BSTR or interface pointer inside stays owned by the caller.
    std::vector<VARIANT> arguments;  // bitwise, as received
    // The callback argument, kept bitwise like the others; VT_EMPTY for ResetToDefaults and
    // IsResetToDefaults.
    VARIANT vtDisp{};
    // Made by VariantCopy through CComVariant, one per entry of arguments and in the same order.
    std::vector<ATL::CComVariant> copies;  // the arguments copied, readable after the call
  };

  // Every IDispatch method answers E_NOTIMPL, so only the vtable methods of IHvFWSettings reach
  // the double; late-bound calls fail and are not recorded.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // Not recorded: calls gains no entry and the argument is dropped.
  STDMETHODIMP SetCallback(IDispatch*) override { return E_NOTIMPL; }
  // Getters record no arguments and hand their callback VARIANT to Record, which fills the bag
  // from bagValues.
  STDMETHODIMP GetState(VARIANT d, LONG* r) override { return Record("GetState", {}, d, r); }
  STDMETHODIMP GetDrawerList(VARIANT d, LONG* r) override { return Record("GetDrawerList", {}, d, r); }
  STDMETHODIMP GetReenablePeriods(VARIANT d, LONG* r) override { return Record("GetReenablePeriods", {}, d, r); }
  // Arguments are recorded in declaration order; the callback VARIANT d is always the last one
  // before the result and is kept apart, which is why the letters skip d.
  STDMETHODIMP as_SetState(VARIANT a, VARIANT b, VARIANT d, LONG* r) override {
    return Record("as_SetState", {a, b}, d, r);
  }
  STDMETHODIMP GetSecurityLevel(VARIANT d, LONG* r) override { return Record("GetSecurityLevel", {}, d, r); }
  STDMETHODIMP SetSecurityLevel(VARIANT a, VARIANT d, LONG* r) override { return Record("SetSecurityLevel", {a}, d, r); }
  STDMETHODIMP GetSmartRecomendations(VARIANT d, LONG* r) override {
    return Record("GetSmartRecomendations", {}, d, r);
  }
  // Records five arguments (a, b, c, e, f); d is the callback.
  STDMETHODIMP SetSmartRecomendations(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT d,
                                      LONG* r) override {
    return Record("SetSmartRecomendations", {a, b, c, e, f}, d, r);
  }
  STDMETHODIMP GetEventLog(VARIANT d, LONG* r) override { return Record("GetEventLog", {}, d, r); }
  // Records nine arguments; d is the callback.
  STDMETHODIMP SetEventLog(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT g, VARIANT h, VARIANT i,
                           VARIANT j, VARIANT d, LONG* r) override {
    return Record("SetEventLog", {a, b, c, e, f, g, h, i, j}, d, r);
  }
  STDMETHODIMP as_GetProgramPermissions(VARIANT d, LONG* r) override {
    return Record("as_GetProgramPermissions", {}, d, r);
  }
  STDMETHODIMP as_AddProgram(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT d, LONG* r) override {
    return Record("as_AddProgram", {a, b, c, e}, d, r);
  }
  STDMETHODIMP EditProgram(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT d, LONG* r) override {
    return Record("EditProgram", {a, b, c, e}, d, r);
  }
  STDMETHODIMP RemovePrograms(VARIANT a, VARIANT d, LONG* r) override { return Record("RemovePrograms", {a}, d, r); }
  STDMETHODIMP as_GetIPAddresses(VARIANT d, LONG* r) override { return Record("as_GetIPAddresses", {}, d, r); }
  STDMETHODIMP AddIPAddress(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT g, VARIANT d,
                            LONG* r) override {
    return Record("AddIPAddress", {a, b, c, e, f, g}, d, r);
  }
  STDMETHODIMP EditIPAddress(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT g, VARIANT h, VARIANT d,
                             LONG* r) override {
    return Record("EditIPAddress", {a, b, c, e, f, g, h}, d, r);
  }
  STDMETHODIMP RemoveIPAddresses(VARIANT a, VARIANT d, LONG* r) override {
    return Record("RemoveIPAddresses", {a}, d, r);
  }
  STDMETHODIMP as_GetSystemServices(VARIANT d, LONG* r) override { return Record("as_GetSystemServices", {}, d, r); }
  // Records ten arguments.
  STDMETHODIMP AddSystemService(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT g, VARIANT h,
                                VARIANT i, VARIANT j, VARIANT k, VARIANT d, LONG* r) override {
    return Record("AddSystemService", {a, b, c, e, f, g, h, i, j, k}, d, r);
  }
  // Records eleven arguments.
  STDMETHODIMP EditSystemService(VARIANT a, VARIANT b, VARIANT c, VARIANT e, VARIANT f, VARIANT g, VARIANT h,
                                 VARIANT i, VARIANT j, VARIANT k, VARIANT l, VARIANT d, LONG* r) override {
    return Record("EditSystemService", {a, b, c, e, f, g, h, i, j, k, l}, d, r);
  }
  STDMETHODIMP RemoveSystemServices(VARIANT a, VARIANT d, LONG* r) override {
    return Record("RemoveSystemServices", {a}, d, r);
  }
  STDMETHODIMP as_GetIntrusionDetection(VARIANT d, LONG* r) override {
    return Record("as_GetIntrusionDetection", {}, d, r);
  }
  STDMETHODIMP EditIntrusionDetection(VARIANT a, VARIANT b, VARIANT d, LONG* r) override {
    return Record("EditIntrusionDetection", {a, b}, d, r);
  }
  // Takes no callback, so an empty VARIANT is passed and Record writes into no bag, but *r and
  // answer are still set.
  STDMETHODIMP ResetToDefaults(LONG* r) override { return Record("ResetToDefaults", {}, VARIANT{}, r); }
  // Recorded directly rather than through Record: no arguments, no bag, result unused; only
  // defaultFlag and answer are scripted.
  STDMETHODIMP IsResetToDefaults(VARIANT_BOOL* isDefault) override {
    calls.push_back({"IsResetToDefaults", {}, VARIANT{}, {}});
    *isDefault = defaultFlag;
    return answer;
  }
  // Unrecorded, and the out-parameter is left unwritten.
  STDMETHODIMP IsRemotePortVisible(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP as_GetIPReputation(VARIANT d, LONG* r) override { return Record("as_GetIPReputation", {}, d, r); }
  STDMETHODIMP EditIPReputation(VARIANT a, VARIANT b, VARIANT d, LONG* r) override {
    return Record("EditIPReputation", {a, b}, d, r);
  }
  STDMETHODIMP RemoveIPReputation(VARIANT a, VARIANT d, LONG* r) override {
    return Record("RemoveIPReputation", {a}, d, r);
  }
  STDMETHODIMP EnableIPReputation(VARIANT a, VARIANT d, LONG* r) override {
    return Record("EnableIPReputation", {a}, d, r);
  }
  STDMETHODIMP GetHips(VARIANT d, LONG* r) override { return Record("GetHips", {}, d, r); }
  STDMETHODIMP SetHips(VARIANT a, VARIANT b, VARIANT d, LONG* r) override { return Record("SetHips", {a, b}, d, r); }

  // Returned by every recorded method, including IsResetToDefaults.
  HRESULT answer = S_OK;
  // Written through the LONG out-parameter by every method that goes through Record.
  LONG result = 0x06020000;  // HVERROR_SUCCESS
  VARIANT_BOOL defaultFlag = VARIANT_TRUE;
  // One entry per recorded call, in call order; SetCallback, the IDispatch methods and
  // IsRemotePortVisible add none.
  std::vector<Call> calls;
  // Whether the callback argument of the last call was a bag the facade could write into.
  bool putIntoBag = false;
  // What a getter puts into the bag besides "successful", in order.
  std::vector<std::pair<std::u16string, ATL::CComVariant>> bagValues;

 private:
  // A late-bound property put: the DISPID is looked up by name, then Invoke is called with
  // DISPATCH_PROPERTYPUT. Only S_OK from both counts as written; an unknown name returns false
  // before any Invoke.
  static bool Put(IDispatch* bag, const char16_t* property, const ATL::CComVariant& value) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(property);
    if (bag->GetIDsOfNames(IID_NULL, &name, 1, 0, &id) != S_OK) return false;
    // DISPPARAMS takes a non-const VARIANT pointer, so a copy is passed and the caller's value
    // stays untouched.
    ATL::CComVariant copy(value);
    DISPID named = DISPID_PROPERTYPUT;
    // One argument that is also the one named argument, DISPID_PROPERTYPUT, which is how IDispatch
    // expects the value of a property put.
    DISPPARAMS params{&copy, &named, 1, 1};
    return bag->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr) == S_OK;
  }

  // arguments is taken by value and moved into the record, so the entry holds the same bitwise
  // VARIANTs the method received.
  HRESULT Record(const char* method, std::vector<VARIANT> arguments, VARIANT vtDisp, LONG* out) {
    // CComVariant's VARIANT constructor copies through VariantCopy, so strings and interfaces in
    // copies stay readable after the caller frees its own.
    std::vector<ATL::CComVariant> copies(arguments.begin(), arguments.end());
    calls.push_back({method, std::move(arguments), vtDisp, std::move(copies)});
    // When the callback argument is not a non-null dispatch, putIntoBag keeps whatever value an
    // earlier call left.
    if (vtDisp.vt == VT_DISPATCH && vtDisp.pdispVal != nullptr) {
      // Writes "successful" as the facade's queued methods do, then what a getter reads.
      putIntoBag = Put(vtDisp.pdispVal, u"successful", ATL::CComVariant(true));
      // Put is evaluated before the &&, so each value is still written after an earlier failure.
      // Example: with bagValues {("a",1),("b",2)} and "a" unknown to the bag, "b" is still put,
      // and putIntoBag ends false.
      for (const auto& [name, value] : bagValues) putIntoBag = Put(vtDisp.pdispVal, name.c_str(), value) && putIntoBag;
    }
    *out = result;
    return answer;
  }
};

}  // namespace module_test
