// The text of an automation value.
#pragma once

#include <oleauto.h>

#include <string>

// The value converted to text by the system's variant conversion (no flags); a value
// that cannot be converted throws the conversion's failure as a _com_error.
std::u16string VariantToString(const VARIANT& value);
