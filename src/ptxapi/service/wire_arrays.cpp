/*
 * Reads the one-dimensional SAFEARRAY held in a VARIANT into a vector, element by element.
 * ForEachElement checks the VARIANT's type, the array's dimension count, its stored element type
 * and its bounds, then hands each index to a reader that copies the element out. The public
 * readers clear their vector first, so after a failure it holds only the elements read before it.
 */
#include "ptxapi/service/wire_arrays.h"

#include <cstdint>

namespace {

// Calls `read(index)` for each index of a one-dimensional array of `type` in `value`.
template <class Read>
HRESULT ForEachElement(const VARIANT& value, VARTYPE type, Read&& read) {
  SAFEARRAY* const array = value.parray;
  if (value.vt != (VT_ARRAY | type) || array == nullptr || SafeArrayGetDim(array) != 1) return E_UNEXPECTED;
  VARTYPE held = VT_EMPTY;
  // The VARIANT's type is not enough on its own: the array must also record the same element type.
  if (FAILED(SafeArrayGetVartype(array, &held)) || held != type) return E_UNEXPECTED;
  LONG lower = 0;
  // An empty array reports an upper bound one below its lower bound, e.g. 0 and -1, so the loop
  // below does not run and the reader answers S_OK with an empty vector.
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return E_UNEXPECTED;
  // A 64-bit position, so that an upper bound of LONG's largest value still ends the loop.
  for (std::int64_t position = lower; position <= upper; ++position) {
    LONG index = static_cast<LONG>(position);
    if (const HRESULT hr = read(array, index); FAILED(hr)) return hr;
  }
  return S_OK;
}

template <class T>
HRESULT ReadNumbers(const VARIANT& value, VARTYPE type, std::vector<T>& elements) {
  elements.clear();
  return ForEachElement(value, type, [&](SAFEARRAY* array, LONG index) {
    T element{};
    const HRESULT hr = SafeArrayGetElement(array, &index, &element);
    if (SUCCEEDED(hr)) elements.push_back(element);
    return hr;
  });
}

}  // namespace

HRESULT ReadUI8Array(const VARIANT& value, std::vector<ULONGLONG>& elements) {
  return ReadNumbers(value, VT_UI8, elements);
}

HRESULT ReadUI4Array(const VARIANT& value, std::vector<ULONG>& elements) { return ReadNumbers(value, VT_UI4, elements); }

HRESULT ReadTextArray(const VARIANT& value, std::vector<std::u16string>& elements) {
  elements.clear();
  return ForEachElement(value, VT_BSTR, [&](SAFEARRAY* array, LONG index) {
    ATL::CComBSTR element;
    // SafeArrayGetElement hands back a new copy of the string, and CComBSTR frees it when element
    // goes out of scope.
    const HRESULT hr = SafeArrayGetElement(array, &index, &element.m_str);
    if (SUCCEEDED(hr)) elements.emplace_back(element.View());
    return hr;
  });
}

HRESULT ReadVariantArray(const VARIANT& value, std::vector<ATL::CComVariant>& elements) {
  elements.clear();
  return ForEachElement(value, VT_VARIANT, [&](SAFEARRAY* array, LONG index) {
    ATL::CComVariant& element = elements.emplace_back();
    return SafeArrayGetElement(array, &index, &element);
  });
}
