// Reading the property bag the settings facade filled: one named value through the bag's
// IDispatch (the DISPID of the name, then a property get), and that value as a flag, a
// number or a text.
//
// A flag is true exactly when its 16-bit value is VARIANT_TRUE (-1), whatever number type
// the facade stored (a VT_I4 1 is false); a value holding a pointer is no flag (false). A
// number is the value converted to VT_I4; one that does not convert fails the read with
// DISP_E_TYPEMISMATCH. A text is a VT_BSTR's characters up to its first zero (none for a
// null BSTR), or the value converted to text, else empty.
#pragma once

#include <oleauto.h>

#include <cstdint>
#include <string>

namespace Tavin::responses {

// The bag is the VT_DISPATCH VARIANT given to the facade; E_INVALIDARG when it holds no
// object, E_POINTER without `result`, else the failure of GetIDsOfNames or Invoke.
HRESULT ReadBagValue(const VARIANT* bag, const char16_t* name, VARIANT* result);

HRESULT ReadBagFlag(const VARIANT* bag, const char16_t* name, bool& flag);
HRESULT ReadBagNumber(const VARIANT* bag, const char16_t* name, std::int32_t& number);
HRESULT ReadBagText(const VARIANT* bag, const char16_t* name, std::u16string& text);

// The log source of the response builders.
inline constexpr char16_t kResponsesLog[] = u"Responses";

// A value as the operation of a response that reads it names it: its name in the bag, the
// operation (the function of the log) and the text logged when the read fails (formatted
// with the HRESULT).
struct BagValue {
  const char16_t* name;
  const char16_t* function;
  const char16_t* failure;
};

// A read whose failure is logged at level 4; true when it succeeded.
bool FlagRead(const VARIANT* bag, const BagValue& value, bool& flag);
bool NumberRead(const VARIANT* bag, const BagValue& value, std::int32_t& number);
bool TextRead(const VARIANT* bag, const BagValue& value, std::u16string& text);

}  // namespace Tavin::responses
