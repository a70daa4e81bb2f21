/*
 * Converts API VARIANTs to property values and back. Inputs are unwrapped one reference level,
 * taken only for the expected types, and integers are range-checked. Outputs go into the caller's
 * VARIANT as VT_BOOL, VT_I4, VT_BSTR, VT_DATE or VT_DISPATCH.
 */
#include "ptxapi/templates/value_rules.h"

#include "idl/ptx_api.h"

#include <oleauto.h>

const VARIANT& DereferencedValue(const VARIANT& value) {
  // A by-reference VARIANT with a null pointer is returned as it is, so it matches no type and is
  // treated as the wrong type.
  if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr) return *value.pvarVal;
  return value;
}

std::optional<LONG> IntegerValue(const VARIANT& value) {
  switch (value.vt) {
    case VT_I2:
      return value.iVal;
    case VT_UI2:
      return value.uiVal;
    case VT_I4:
      return value.lVal;
    case VT_UI4:
      // Unsigned 32-bit values are reinterpreted, not clamped: 0x80000000 becomes -2147483648.
      return static_cast<LONG>(value.ulVal);
    case VT_INT:
      return value.intVal;
    case VT_UINT:
      return static_cast<LONG>(value.uintVal);
    default:
      return std::nullopt;
  }
}

LONG TakeBoolean(const VARIANT& value, LONG& property) {
  const VARIANT& v = DereferencedValue(value);
  // VARIANT_TRUE (-1) and any other non-zero value both store 1. A non-boolean value leaves the
  // property untouched and still succeeds.
  if (v.vt == VT_BOOL) property = v.boolVal != 0 ? 1 : 0;
  else if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal != nullptr) property = *v.pboolVal != 0 ? 1 : 0;
  return HVERROR_SUCCESS;
}

LONG TakeInteger(const VARIANT& value, LONG& property, std::optional<IntegerRange> range) {
  const std::optional<LONG> number = IntegerValue(DereferencedValue(value));
  if (!number) return HVERROR_FAILED;
  // The comparison is unsigned, so a negative number fails any range: with range 0..100, -1
  // becomes 0xFFFFFFFF, which is above 100.
  const DWORD unsignedNumber = static_cast<DWORD>(*number);
  if (range && (unsignedNumber < range->low || unsignedNumber > range->high)) return HVERROR_FAILED;
  property = *number;
  return HVERROR_SUCCESS;
}

LONG TakeText(const VARIANT& value, std::u16string& property) {
  const VARIANT& v = DereferencedValue(value);
  const BSTR* text = v.vt == VT_BSTR ? &v.bstrVal : v.vt == (VT_BYREF | VT_BSTR) ? v.pbstrVal : nullptr;
  // A non-text value leaves the property as it was and answers success.
  if (text == nullptr) return HVERROR_SUCCESS;
  // Up to the first NUL, as a C string of the text.
  property = *text != nullptr ? std::u16string(*text) : std::u16string();
  return HVERROR_SUCCESS;
}

std::optional<DATE> DateValue(const VARIANT& value) {
  const VARIANT& v = DereferencedValue(value);
  if (v.vt == VT_DATE) return v.date;
  if (v.vt == (VT_BYREF | VT_DATE) && v.pdate != nullptr) return *v.pdate;
  return std::nullopt;
}

void PutBoolean(VARIANT* out, LONG value) {
  out->vt = VT_BOOL;
  out->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

void PutInteger(VARIANT* out, LONG value) {
  out->vt = VT_I4;
  out->lVal = value;
}

HRESULT PutText(VARIANT* out, const std::u16string& value) {
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (text == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

void PutDate(VARIANT* out, DATE value) {
  out->vt = VT_DATE;
  out->date = value;
}

HRESULT PutDispatch(VARIANT* out, IUnknown* object) {
  IDispatch* dispatch = nullptr;
  // A null object gives VT_DISPATCH with a null pointer and S_OK; a failed query returns before
  // out is touched.
  if (object != nullptr) {
    const HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
  }
  out->vt = VT_DISPATCH;
  out->pdispVal = dispatch;
  return S_OK;
}
