/*
 * Reads item properties and coerces VARIANTs with VariantChangeType, falling back to 0, false or
 * empty text when a conversion fails. ItemReads chains reads so that one failure stops the rest.
 */
#include "uishim/lists/variant_values.h"

namespace uishim {

LONG VariantNumber(const VARIANT& value) {
  if (value.vt == VT_I4 || value.vt == VT_INT) return value.lVal;
  ATL::CComVariant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return 0;
  return number.lVal;
}

bool VariantFlag(const VARIANT& value) {
  if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
  ATL::CComVariant flag;
  if (FAILED(VariantChangeType(&flag, &value, 0, VT_BOOL))) return false;
  // After conversion only VARIANT_TRUE counts, while a native VT_BOOL accepts any nonzero value.
  return flag.boolVal == VARIANT_TRUE;
}

std::u16string VariantText(const VARIANT& value) {
  if (value.vt == VT_BSTR) return value.bstrVal != nullptr ? std::u16string(value.bstrVal) : std::u16string();
  ATL::CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.bstrVal == nullptr) return {};
  return text.bstrVal;
}

bool ItemValue::Succeeded() const { return !HvApiCallFailed(hr, hrHv); }

ItemValue ReadItem(IHvConfig* item, LONG property) {
  ItemValue read;
  read.hr = item->GetValue(property, &read.value, &read.hrHv);
  return read;
}

ATL::CComVariant ItemReads::operator()(LONG property) {
  ATL::CComVariant value;
  // Once a read has failed, GetValue is skipped and an empty variant is returned, so hr_ keeps the
  // first failure.
  if (!Failed()) hr_ = item_->GetValue(property, &value, hrHv_);
  return value;
}

}  // namespace uishim
