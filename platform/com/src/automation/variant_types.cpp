/*
 * Works out which VARTYPEs have a value of their own and how many bytes it takes, and from that
 * which types a VARIANT or an array element may carry. Both validity checks treat any type that
 * ValueSize maps to 0 as invalid, except VT_EMPTY, VT_NULL and VT_RECORD, which are handled by
 * name.
 */
#include "automation/variant_types.h"

namespace plat::com {

std::size_t ValueSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(void*);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

bool IsValidElementType(VARTYPE base) {
  return base != VT_EMPTY && base != VT_NULL && (ValueSize(base) != 0 || base == VT_RECORD);
}

bool IsValidVariantType(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) return IsValidElementType(base);
  if (vt & VT_BYREF) return IsValidElementType(base);
  // A plain VARIANT may be empty or null, but it may never hold VT_VARIANT directly, only by
  // reference or inside an array.
  return base == VT_EMPTY || base == VT_NULL || (base != VT_VARIANT && IsValidElementType(base));
}

}  // namespace plat::com
