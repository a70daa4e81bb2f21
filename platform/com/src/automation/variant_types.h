// Facts about VARTYPEs shared by the VARIANT, SAFEARRAY and coercion code.
#pragma once

#include <com/automation_types.h>

#include <cstddef>

namespace plat::com {

// The bytes a value of a base type takes (0 for a type that has no value of its own).
std::size_t ValueSize(VARTYPE base);
// A type a plain VARIANT may hold (VT_BYREF and VT_ARRAY combinations included).
bool IsValidVariantType(VARTYPE vt);
// A type an array may hold as its elements.
bool IsValidElementType(VARTYPE base);

}  // namespace plat::com
