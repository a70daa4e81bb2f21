// A script's input as a method reads it: references (VT_BYREF | VT_VARIANT) followed to
// the value, then converted to the method's documented type (VT_BOOL, VT_I4, VT_BSTR).
// An object (VT_DISPATCH, VT_UNKNOWN) or a value that does not convert is refused, so
// that no method reads a member of a value of another type.
#pragma once

#include <atlbase.h>

#include <string>

namespace uishim {

// The value a reference input refers to, every reference followed (the input itself when
// it is no reference).
const VARIANT& Dereferenced(const VARIANT& input);

// `out` = the input converted to `type`; DISP_E_TYPEMISMATCH when it cannot be.
HRESULT CoerceInput(const VARIANT& input, VARTYPE type, ATL::CComVariant& out);

// A value the API returned, as a number (0), a flag (false) or a text (empty); in
// brackets what a value that does not convert gives.
LONG LongOf(const VARIANT& value);
bool TrueOf(const VARIANT& value);
std::u16string TextOf(const VARIANT& value);

}  // namespace uishim
