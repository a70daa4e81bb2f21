// Tavin::CConvertTo: a list of row ids given as text ("12,7,12") made the SAFEARRAY of
// VT_I4 VARIANTs (lower bound 0, in text order, repeats kept) that the facade's remove
// methods take. Only decimal digits between the commas: no sign, no space, no empty piece,
// nothing above 2147483647; any of these fails with its level-4 line and leaves `out` as it
// was.
#pragma once

#include <oleauto.h>

#include <string>

namespace Tavin {

class CConvertTo {
 public:
  // `out`, an empty VARIANT, becomes VT_ARRAY|VT_VARIANT holding the ids; true then.
  static bool ConvertstrNumToVariantSafeArray(std::u16string text, VARIANT* out);
};

}  // namespace Tavin
