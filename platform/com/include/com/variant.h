// VARIANT operations and type coercion.
//
// Coercion follows the home rules for the locale US English (every LCID is treated as
// it): integers round half to even from fractions and fail with DISP_E_OVERFLOW out of
// range; texts may carry blanks around them, a sign, thousands separators, a decimal
// point, an exponent, or the "&H"/"&O" prefixes of hexadecimal and octal; VT_BOOL is
// VARIANT_TRUE (-1) or VARIANT_FALSE (0), from texts "True"/"False" or any number;
// booleans become the texts "-1"/"0" unless VARIANT_ALPHABOOL asks for "True"/"False";
// doubles become texts of 15 significant digits, floats of 7; dates become
// "M/D/YYYY h:mm:ss AM" (the date or the time alone when the other is zero); VT_NULL
// coerces to nothing but itself; an object gives its value property.
#pragma once

#include <com/automation_types.h>
#include <win32/text/locale.h>

#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_CALENDAR_HIJRI 0x08
#define VARIANT_LOCALBOOL 0x10


void VariantInit(VARIANTARG* v);
// Frees what the VARIANT owns (BSTR, interface reference, array) and leaves VT_EMPTY.
// DISP_E_BADVARTYPE for a type a VARIANT cannot hold (then nothing changes).
HRESULT VariantClear(VARIANTARG* v);
// Deep copy: texts and arrays are duplicated, interfaces referenced; a VT_BYREF
// VARIANT is copied as the reference it is. The destination is cleared first.
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// As VariantCopy, but a VT_BYREF source gives a copy of the value it refers to.
HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source);
// Converts `source` (VT_BYREF unwrapped) into type `vt`; `destination` may be `source`.
// On failure the destination is left as it was.
HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID lcid, USHORT flags,
                            VARTYPE vt);

// The single-value conversions the coercion is made of.
HRESULT VarI4FromStr(const OLECHAR* text, LCID lcid, ULONG flags, LONG* out);
HRESULT VarUI4FromStr(const OLECHAR* text, LCID lcid, ULONG flags, ULONG* out);
HRESULT VarI8FromStr(const OLECHAR* text, LCID lcid, ULONG flags, LONG64* out);
HRESULT VarUI8FromStr(const OLECHAR* text, LCID lcid, ULONG flags, ULONG64* out);
HRESULT VarR8FromStr(const OLECHAR* text, LCID lcid, ULONG flags, DOUBLE* out);
HRESULT VarBoolFromStr(const OLECHAR* text, LCID lcid, ULONG flags, VARIANT_BOOL* out);
// Day, month and year in the order of `lcid`'s short date form (a pseudo locale is the
// machine's default; month, day, year for a locale whose dates the platform cannot write).
HRESULT VarDateFromStr(const OLECHAR* text, LCID lcid, ULONG flags, DATE* out);
HRESULT VarDecFromStr(const OLECHAR* text, LCID lcid, ULONG flags, DECIMAL* out);
HRESULT VarBstrFromI4(LONG value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromUI8(ULONG64 value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromR8(DOUBLE value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromDate(DATE value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromDec(const DECIMAL* value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarUI8FromDec(const DECIMAL* value, ULONG64* out);
HRESULT VarDecFromUI8(ULONG64 value, DECIMAL* out);
HRESULT VarDecFromI8(LONG64 value, DECIMAL* out);
HRESULT VarR8FromDec(const DECIMAL* value, DOUBLE* out);
HRESULT VarDecFromR8(DOUBLE value, DECIMAL* out);

namespace plat::com {

// Same type and same value: texts by content, numbers by value, objects, arrays and
// references by pointer. What the smart VARIANTs' == compares.
bool SameVariant(const VARIANT& a, const VARIANT& b);

}  // namespace plat::com

// Ordinal comparison of two texts (null is empty): VARCMP_LT, VARCMP_EQ or VARCMP_GT.
// NORM_IGNORECASE compares without regard to case.
#define VARCMP_LT 0
#define VARCMP_EQ 1
#define VARCMP_GT 2
#define VARCMP_NULL 3
#define NORM_IGNORECASE 0x00000001
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);
// The concatenation of two texts.
HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result);
