// An array of VARIANT from values, as a test harness builds its requests.
#pragma once

#include <atlbase.h>
#include <atlsafe.h>

#include <initializer_list>
#include <vector>

namespace ptxtest {

// A VARIANT holding VT_ARRAY | VT_VARIANT with copies of the values, in order.
inline ATL::CComVariant VariantArray(const std::vector<ATL::CComVariant>& values) {
  ATL::CComSafeArray<VARIANT> elements;
  ATL::CComVariant array;
  if (FAILED(elements.Create(static_cast<ULONG>(values.size())))) return array;
  LONG index = 0;
  for (const ATL::CComVariant& value : values) elements.SetAt(index++, value);
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = elements.Detach();
  return array;
}

inline ATL::CComVariant VariantArray(std::initializer_list<ATL::CComVariant> values) {
  return VariantArray(std::vector<ATL::CComVariant>(values));
}

}  // namespace ptxtest
