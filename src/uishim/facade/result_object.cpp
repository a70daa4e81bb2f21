/*
 * Sets a named property on the script's result object through IDispatch. The name is looked up
 * with GetIDsOfNames, and the value is passed to Invoke as the single named argument, whose result
 * is not checked.
 */
#include "uishim/facade/result_object.h"

namespace uishim {

void PutResult(const VARIANT& vtDisp, LPCOLESTR name, const VARIANT& value) {
  if (vtDisp.vt != VT_DISPATCH || vtDisp.pdispVal == nullptr) return;
  IDispatch* result = vtDisp.pdispVal;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(result->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return;
  VARIANT argument = value;  // borrowed: the callee copies what it keeps
  DISPID named = DISPID_PROPERTYPUT;
  // A property put requires its one argument to be named DISPID_PROPERTYPUT.
  DISPPARAMS params{&argument, &named, 1, 1};
  const VARTYPE type = value.vt;
  const bool byReference = (type & VT_BYREF) != 0 || (type & VT_ARRAY) != 0 || type == VT_DISPATCH ||
                           type == VT_UNKNOWN;
  result->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                 static_cast<WORD>(byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT), &params, nullptr,
                 nullptr, nullptr);
}

void PutResultBool(const VARIANT& vtDisp, LPCOLESTR name, bool value) {
  // CComVariant(bool) gives a VT_BOOL value.
  PutResult(vtDisp, name, ATL::CComVariant(value));
}

}  // namespace uishim
