/*
 * Converts any automation value to text through _variant_t's conversion to BSTR.
 */
#include "shared/util/variant_to_string.h"

#include <comutil.h>

std::u16string VariantToString(const VARIANT& value) {
  _variant_t text(value);
  text.ChangeType(VT_BSTR);
  // The length comes from SysStringLen, so embedded null characters are kept.
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}
