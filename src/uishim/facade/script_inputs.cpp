#include "uishim/facade/script_inputs.h"

namespace uishim {

const VARIANT& Dereferenced(const VARIANT& input) {
  if (input.vt == (VT_BYREF | VT_VARIANT) && input.pvarVal != nullptr) return *input.pvarVal;
  return input;
}

HRESULT CoerceInput(const VARIANT& input, VARTYPE type, ATL::CComVariant& out) {
  const VARIANT& value = Dereferenced(input);
  const VARTYPE base = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
  if (base == VT_DISPATCH || base == VT_UNKNOWN || (value.vt & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  ATL::CComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, type))) return DISP_E_TYPEMISMATCH;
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
  if (value.vt == VT_BSTR) return value.bstrVal != nullptr ? std::u16string(value.bstrVal) : std::u16string();
  ATL::CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.bstrVal == nullptr) return {};
  return text.bstrVal;
}

}  // namespace uishim
