// An array of VARIANT from values, as a test harness builds its requests, and the texts of
// such an array's elements, as a test reads what it was sent.
#pragma once

#include <atlbase.h>
#include <atlsafe.h>

#include <initializer_list>
#include <string>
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

// Each element of an array of VARIANT as text; empty for anything else. An element that
// has no text form gives "?".
inline std::vector<std::u16string> VariantTexts(const VARIANT& array) {
  std::vector<std::u16string> texts;
  if (array.vt != (VT_ARRAY | VT_VARIANT) || array.parray == nullptr) return texts;
  ATL::CComSafeArray<VARIANT> elements(array.parray);
  for (ULONG i = 0; i < elements.GetCount(); ++i) {
    ATL::CComVariant text;
    if (FAILED(text.ChangeType(VT_BSTR, &elements.GetAt(static_cast<LONG>(i)))) || text.bstrVal == nullptr) {
      texts.emplace_back(u"?");
    } else {
      texts.emplace_back(text.bstrVal, SysStringLen(text.bstrVal));
    }
  }
  return texts;
}

}  // namespace ptxtest
