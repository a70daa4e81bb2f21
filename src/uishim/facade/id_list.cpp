/*
 * Turns the id list a script passes into LONG row ids. ReadIdList dereferences the input and picks
 * a reader by variant type: a SAFEARRAY of VARIANTs, directly or by reference, or a dispatch
 * object read through "length" and index-named properties. AppendId coerces each element to VT_I4.
 * Readers collect into a local vector, so the caller's vector grows only when the whole list
 * reads. HRESULT failures travel back through the LONG result.
 */
#include "uishim/facade/id_list.h"

#include "uishim/facade/script_inputs.h"

#include <atlbase.h>
#include <win32/text/format.h>

#include <string>

namespace uishim {
namespace {

// An element of an id list as a number.
HRESULT AppendId(const VARIANT& element, std::vector<LONG>& ids) {
  ATL::CComVariant id;
  // A failed coercion ends the whole read with its code.
  const HRESULT hr = CoerceInput(element, VT_I4, id);
  if (SUCCEEDED(hr)) ids.push_back(id.lVal);
  return hr;
}

LONG ReadArray(const SAFEARRAY* array, std::vector<LONG>& ids) {
  // A null or multi-dimensional array is an empty list with result 0, not an error.
  if (array == nullptr || SafeArrayGetDim(const_cast<SAFEARRAY*>(array)) != 1) return 0;
  LONG lower = 0;
  // If a bound call fails, these defaults make the loop run zero times.
  LONG upper = -1;
  SafeArrayGetLBound(const_cast<SAFEARRAY*>(array), 1, &lower);
  SafeArrayGetUBound(const_cast<SAFEARRAY*>(array), 1, &upper);
  // Counted in 64 bits: the bounds may reach the ends of LONG.
  for (long long index = lower; index <= upper; ++index) {
    LONG k = static_cast<LONG>(index);
    ATL::CComVariant element;
    HRESULT hr = SafeArrayGetElement(const_cast<SAFEARRAY*>(array), &k, &element);
    if (SUCCEEDED(hr)) hr = AppendId(element, ids);
    if (FAILED(hr)) return hr;
  }
  return 0;
}

// A property of a script object by name.
HRESULT ReadProperty(IDispatch* object, const std::u16string& name, ATL::CComVariant& value) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
}

LONG ReadScriptArray(IDispatch* array, std::vector<LONG>& ids) {
  if (array == nullptr) return 0;
  ATL::CComVariant lengthValue;
  HRESULT hr = ReadProperty(array, u"length", lengthValue);
  if (FAILED(hr)) return hr;
  ATL::CComVariant length;
  hr = CoerceInput(lengthValue, VT_I4, length);
  if (FAILED(hr)) return hr;
  // The script's length is not trusted.
  if (length.lVal < 0 || length.lVal > kMostScriptIds) return E_INVALIDARG;
  for (LONG k = 0; k < length.lVal; ++k) {
    ATL::CComVariant element;
    // Elements are read as the properties "0", "1", … in order.
    hr = ReadProperty(array, plat::FormatW(u"%d", k), element);
    if (SUCCEEDED(hr)) hr = AppendId(element, ids);
    if (FAILED(hr)) return hr;
  }
  return 0;
}

}  // namespace

LONG ReadIdList(const VARIANT& input, std::vector<LONG>& out) {
  const VARIANT& ids = Dereferenced(input);
  std::vector<LONG> read;
  LONG result = 0;
  if (ids.vt == (VT_ARRAY | VT_VARIANT)) {
    result = ReadArray(ids.parray, read);
  } else if (ids.vt == (VT_BYREF | VT_ARRAY | VT_VARIANT) && ids.pparray != nullptr) {
    result = ReadArray(*ids.pparray, read);
  } else if (ids.vt == VT_DISPATCH) {
    result = ReadScriptArray(ids.pdispVal, read);
  }
  // Any other variant type, such as a lone VT_I4, leaves read empty and result 0. The call
  // succeeds with nothing appended.
  if (result == 0) out.insert(out.end(), read.begin(), read.end());
  return result;
}

}  // namespace uishim
