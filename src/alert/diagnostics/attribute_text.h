// The value of a diagnostics attribute as the helper's description shows it.
#pragma once

#include <ndhelper.h>

#include <string>

namespace diagnostics {

// By type: booleans and integers as their unsigned 64-bit value, a string as it is, a
// GUID in its registry form, a life time as "start -- end" (short date and time of each
// in the user's locale and local time), a socket address as its address text; nothing
// for an invalid type, an octet string and unknown types.
std::u16string AttributeValueText(const HELPER_ATTRIBUTE& attribute);

}  // namespace diagnostics
