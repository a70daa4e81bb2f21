// How a VARIANT handed to SetValue is taken into a configuration object's working copy,
// the same for every object of the API. Each Take* answers the product result of the
// call: the value is used only when its type is one the property takes.
//
// A VT_VARIANT | VT_BYREF value is first replaced by the VARIANT it points to (one level).
//   boolean: VT_BOOL, directly or by reference: 1 for a non-zero VARIANT_BOOL, else 0;
//            another type leaves the property and answers success.
//   integer: exactly VT_I2, VT_I4, VT_UI2, VT_UI4, VT_INT or VT_UINT (no references),
//            widened to a signed 32-bit number, then checked against the property's
//            range when it has one (compared unsigned, so negatives are out of a range
//            that starts at 0); another type or a number out of range fails.
//   text:    VT_BSTR, directly or by reference, up to its first NUL (a null BSTR is the
//            empty text); another type leaves the property and answers success.
//   date:    VT_DATE, directly or by reference (DateValue); another type leaves the
//            property and answers success.
// GetValue's answers are made by the Put* helpers into a VARIANT the caller initialised.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <optional>
#include <string>

struct IntegerRange {
  DWORD low;
  DWORD high;
};

// The VARIANT a value stands for (one level of VT_VARIANT | VT_BYREF taken off).
const VARIANT& DereferencedValue(const VARIANT& value);
// The number of an integer VARIANT of one of the six integer types, widened; nothing for
// another type.
std::optional<LONG> IntegerValue(const VARIANT& value);

LONG TakeBoolean(const VARIANT& value, LONG& property);
LONG TakeInteger(const VARIANT& value, LONG& property, std::optional<IntegerRange> range = std::nullopt);
LONG TakeText(const VARIANT& value, std::u16string& property);
// The date a VT_DATE value (directly or by reference) holds; nothing for another type.
std::optional<DATE> DateValue(const VARIANT& value);

void PutBoolean(VARIANT* out, LONG value);
void PutInteger(VARIANT* out, LONG value);
// A new BSTR; E_OUTOFMEMORY when it cannot be made.
HRESULT PutText(VARIANT* out, const std::u16string& value);
void PutDate(VARIANT* out, DATE value);
// The object's IDispatch, a new reference (VT_DISPATCH null for no object): S_OK, or the
// failed query's HRESULT with `out` left empty.
HRESULT PutDispatch(VARIANT* out, IUnknown* object);
