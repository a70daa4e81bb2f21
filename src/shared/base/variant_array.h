// The elements of a one-dimensional array of VARIANT, as harness requests carry them.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <windows.h>

#include <cstdint>
#include <vector>

// Copies of the elements in index order (an element that cannot be read is left empty, so
// positions hold); no element when `value` is not a one-dimensional array of VARIANT.
inline std::vector<ATL::CComVariant> VariantArrayElements(const VARIANT& value) {
  std::vector<ATL::CComVariant> elements;
  SAFEARRAY* array = value.parray;
  if (value.vt != (VT_ARRAY | VT_VARIANT) || array == nullptr || SafeArrayGetDim(array) != 1) return elements;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return elements;
  // A 64-bit position, so that an upper bound of LONG's largest value still ends the loop.
  for (std::int64_t position = lower; position <= upper; ++position) {
    LONG index = static_cast<LONG>(position);
    ATL::CComVariant& element = elements.emplace_back();
    if (FAILED(SafeArrayGetElement(array, &index, &element))) element.Clear();
  }
  return elements;
}
