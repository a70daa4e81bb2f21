/*
 * Reads script inputs and API values as plain numbers, flags and texts, each through
 * VariantChangeType. CoerceInput follows reference chains with Dereferenced before converting.
 */
#include "uishim/facade/script_inputs.h"

namespace uishim {

namespace {

// References followed at most; a chain longer (or one that leads back to itself) stays a
// reference, which no method reads.
constexpr int kMostReferences = 16;

// A reference with a null pointer is not followed, so it stays a reference and CoerceInput refuses
// it.
bool IsVariantReference(const VARIANT& value) {
  return value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr;
}

}  // namespace

const VARIANT& Dereferenced(const VARIANT& input) {
  const VARIANT* value = &input;
  for (int k = 0; k < kMostReferences && IsVariantReference(*value); ++k) value = value->pvarVal;
  return *value;
}

HRESULT CoerceInput(const VARIANT& input, VARTYPE type, ATL::CComVariant& out) {
  const VARIANT& value = Dereferenced(input);
  // Masking VT_BYREF also refuses references to objects. VT_VARIANT here is a reference chain that
  // was not followed to its end.
  const VARTYPE base = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
  if (base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT || (value.vt & VT_ARRAY) != 0)
    return DISP_E_TYPEMISMATCH;
  ATL::CComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, type))) return DISP_E_TYPEMISMATCH;
  // Converting into a separate variant leaves `out` as it was when the conversion fails.
  out = converted;
  return S_OK;
}

LONG LongOf(const VARIANT& value) {
  ATL::CComVariant number;
  return SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) ? number.lVal : 0;
}

bool TrueOf(const VARIANT& value) {
  ATL::CComVariant flag;
  return SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
}

std::u16string TextOf(const VARIANT& value) {
  // A BSTR is copied directly; a null BSTR gives an empty text.
  if (value.vt == VT_BSTR) return value.bstrVal != nullptr ? std::u16string(value.bstrVal) : std::u16string();
  ATL::CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.bstrVal == nullptr) return {};
  return text.bstrVal;
}

}  // namespace uishim
