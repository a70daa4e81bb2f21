/*
 * Reads named values from a property bag exposed as IDispatch and turns them into the typed
 * results the response builders use. ReadBagValue resolves the name to a DISPID and invokes a
 * property get. The flag, number and text readers each call it into a CComVariant, which clears
 * the value when it leaves scope, and then coerce that value. The bool-returning wrappers send
 * each typed reader through Logged, which logs a failed HRESULT with the BagValue's function and
 * message.
 */
#include "module/responses/bag_values.h"

#include "shared/logging/logging.h"

#include <atlbase.h>

namespace Tavin::responses {
namespace {

constexpr LCID kUserDefaultLocale = 0x400;  // LOCALE_USER_DEFAULT

// True for by-reference and array values and for the pointer-holding types, so a flag read never
// treats the low bits of a pointer as a 16-bit boolean.
bool HoldsPointer(VARTYPE type) {
  if ((type & (VT_BYREF | VT_ARRAY)) != 0) return true;
  return type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN || type == VT_RECORD;
}

template <class Value, class Read>
bool Logged(const VARIANT* bag, const BagValue& named, Value& value, Read read) {
  const HRESULT hr = read(bag, named.name, value);
  if (SUCCEEDED(hr)) return true;
  ETW_LOG(4, kResponsesLog, named.function, named.failure, hr);
  return false;
}

}  // namespace

HRESULT ReadBagValue(const VARIANT* bag, const char16_t* name, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  if (bag == nullptr || bag->vt != VT_DISPATCH || bag->pdispVal == nullptr) return E_INVALIDARG;
  // One reference of the reader's own for the read.
  const ATL::CComPtr<IDispatch> object(bag->pdispVal);
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, &id);
  if (FAILED(hr)) return hr;
  // A property get takes no arguments, so the parameter block is empty.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = object->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
  // Any success code, such as S_FALSE, is reported as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadBagFlag(const VARIANT* bag, const char16_t* name, bool& flag) {
  ATL::CComVariant value;
  const HRESULT hr = ReadBagValue(bag, name, &value);
  if (FAILED(hr)) return hr;
  flag = !HoldsPointer(value.vt) && value.iVal == VARIANT_TRUE;
  return S_OK;
}

HRESULT ReadBagNumber(const VARIANT* bag, const char16_t* name, std::int32_t& number) {
  ATL::CComVariant value;
  HRESULT hr = ReadBagValue(bag, name, &value);
  if (FAILED(hr)) return hr;
  // The conversion happens in place, so a VT_I2 2 becomes a VT_I4 2. Whatever code ChangeType
  // fails with is replaced by DISP_E_TYPEMISMATCH.
  if (value.vt != VT_I4 && FAILED(value.ChangeType(VT_I4))) return DISP_E_TYPEMISMATCH;
  number = value.lVal;
  return S_OK;
}

HRESULT ReadBagText(const VARIANT* bag, const char16_t* name, std::u16string& text) {
  ATL::CComVariant value;
  const HRESULT hr = ReadBagValue(bag, name, &value);
  if (FAILED(hr)) return hr;
  // A value that will not convert is cleared, so the read still succeeds, with empty text.
  if (value.vt != VT_BSTR && FAILED(value.ChangeType(VT_BSTR))) value.Clear();
  text = value.vt == VT_BSTR && value.bstrVal != nullptr ? std::u16string(value.bstrVal) : std::u16string();
  return S_OK;
}

bool FlagRead(const VARIANT* bag, const BagValue& value, bool& flag) { return Logged(bag, value, flag, ReadBagFlag); }

bool NumberRead(const VARIANT* bag, const BagValue& value, std::int32_t& number) {
  return Logged(bag, value, number, ReadBagNumber);
}

bool TextRead(const VARIANT* bag, const BagValue& value, std::u16string& text) {
  return Logged(bag, value, text, ReadBagText);
}

}  // namespace Tavin::responses
