// The elements of a one-dimensional array of VARIANT, as harness requests carry them.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <windows.h>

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
  for (LONG index = lower; index <= upper; ++index) {
    ATL::CComVariant& element = elements.emplace_back();
    if (FAILED(SafeArrayGetElement(array, &index, &element))) element.Clear();
  }
  return elements;
}
