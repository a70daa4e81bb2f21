/*
 * Converts VARIANTs between types and backs single-value VarXxxFromYyy functions with the same
 * conversions. VariantChangeTypeEx strips references with VariantCopyInd and hands the value to
 * Coerce, which chooses by the pair of types: a copy, an object's value, text formatting, text
 * parsing for BOOL and DATE, or a number route. Numbers are read into a Numeric, exact for
 * integers, DECIMAL, CY and text and a double for R4, R8 and DATE. They are then written to the
 * target with range checks that return DISP_E_OVERFLOW. The single-value functions wrap their
 * arguments in a local VARIANT, reuse these steps and take the result out again.
 */
#include "automation/date_text.h"
#include "automation/exact_number.h"
#include "automation/variant_types.h"

#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/variant.h>
#include <win32/text/casefold.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

using plat::com::ExactNumber;

namespace {

constexpr double kFirstDate = -657434.0;            // 100-01-01
constexpr double kLastDate = 2958465.9999999884;     // 9999-12-31 23:59:59

// A numeric value as read from its source: exact (integers, DECIMAL, CY, texts) or a
// double (R4, R8, DATE).
struct Numeric {
  // Selects the valid field: number when true, real when false.
  bool exact = true;
  ExactNumber number;
  double real = 0;
};

// A null BSTR reads as empty text.
std::u16string_view TextOf(BSTR text) { return {text != nullptr ? text : u"", SysStringLen(text)}; }

// Strips spaces and tabs only, from both ends.
std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

HRESULT NumericOfText(std::u16string_view text, Numeric* out) {
  auto number = ExactNumber::Parse(text);
  if (!number) return DISP_E_TYPEMISMATCH;
  out->exact = true;
  out->number = std::move(*number);
  return S_OK;
}

HRESULT ReadNumeric(const VARIANT& v, Numeric* out) {
  auto exact = [out](ExactNumber n) {
    out->exact = true;
    out->number = std::move(n);
    return S_OK;
  };
  auto real = [out](double d) {
    out->exact = false;
    out->real = d;
    return S_OK;
  };
  switch (v.vt) {
    case VT_EMPTY: return exact(ExactNumber{});
    // VARIANT_TRUE is -1, so True reads as -1 and False as 0.
    case VT_BOOL: return exact(ExactNumber::FromSigned(v.boolVal));
    case VT_I1: return exact(ExactNumber::FromSigned(static_cast<signed char>(v.cVal)));
    case VT_UI1: return exact(ExactNumber::FromUnsigned(v.bVal));
    case VT_I2: return exact(ExactNumber::FromSigned(v.iVal));
    case VT_UI2: return exact(ExactNumber::FromUnsigned(v.uiVal));
    case VT_I4:
    // VT_INT shares VT_I4's 32-bit storage, as VT_UINT shares VT_UI4's.
    case VT_INT: return exact(ExactNumber::FromSigned(v.lVal));
    case VT_UI4:
    case VT_UINT: return exact(ExactNumber::FromUnsigned(v.ulVal));
    case VT_I8: return exact(ExactNumber::FromSigned(v.llVal));
    case VT_UI8: return exact(ExactNumber::FromUnsigned(v.ullVal));
    case VT_DECIMAL: return exact(ExactNumber::FromDecimal(v.decVal));
    case VT_CY: return exact(ExactNumber::FromCurrency(v.cyVal));
    case VT_R4: return real(v.fltVal);
    case VT_R8: return real(v.dblVal);
    case VT_DATE: return real(v.date);
    case VT_BSTR: return NumericOfText(TextOf(v.bstrVal), out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT RealOf(const Numeric& n, double* out) {
  if (n.exact) return plat::com::ToDouble(n.number, out);
  *out = n.real;
  return S_OK;
}

HRESULT ExactOf(const Numeric& n, int significant, ExactNumber* out) {
  if (n.exact) {
    *out = n.number;
    return S_OK;
  }
  // Infinities and NaN have no exact form and report overflow.
  if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
  *out = ExactNumber::FromDouble(n.real, significant);
  return S_OK;
}

HRESULT SignedOf(const Numeric& n, long long low, long long high, long long* out) {
  if (n.exact) return plat::com::ToSigned(n.number, low, high, out);
  const double r = std::nearbyint(n.real);  // half to even in the default rounding mode
  // The range check comes before the cast, since casting an out-of-range double is undefined; NaN
  // fails both comparisons and returns here. With half to even, 2.5 gives 2 and 3.5 gives 4.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  const long long value = static_cast<long long>(r);
  if (value < low || value > high) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

HRESULT UnsignedOf(const Numeric& n, unsigned long long high, unsigned long long* out) {
  if (n.exact) return plat::com::ToUnsigned(n.number, high, out);
  const double r = std::nearbyint(n.real);
  // nearbyint(-0.5) is -0.0, which passes r > -1.0 and converts to 0, while -0.6 rounds to -1 and
  // overflows.
  if (!(r > -1.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
  const unsigned long long value = static_cast<unsigned long long>(r);
  if (value > high) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

// high is unsigned so VT_UI8's maximum fits; WriteInteger casts it back for signed types, which is
// exact as each signed high fits a long long.
struct IntegerType {
  VARTYPE vt;
  bool isSigned;
  long long low;
  unsigned long long high;
  std::size_t size;
};

constexpr IntegerType kIntegers[] = {
    {VT_I1, true, -128, 127, 1},
    {VT_UI1, false, 0, 255, 1},
    {VT_I2, true, -32768, 32767, 2},
    {VT_UI2, false, 0, 65535, 2},
    {VT_I4, true, -2147483648LL, 2147483647, 4},
    {VT_INT, true, -2147483648LL, 2147483647, 4},
    {VT_UI4, false, 0, 4294967295ULL, 4},
    {VT_UINT, false, 0, 4294967295ULL, 4},
    {VT_I8, true, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), 8},
    {VT_UI8, false, 0, std::numeric_limits<unsigned long long>::max(), 8},
};

const IntegerType* IntegerTypeOf(VARTYPE vt) {
  for (const auto& type : kIntegers)
    if (type.vt == vt) return &type;
  return nullptr;
}

HRESULT WriteInteger(const Numeric& n, const IntegerType& type, VARIANT* out) {
  HRESULT hr;
  if (type.isSigned) {
    long long value = 0;
    hr = SignedOf(n, type.low, static_cast<long long>(type.high), &value);
    // The range check has passed, so dropping the high bytes loses nothing: -1 as VT_I2 stores
    // 0xFFFF.
    if (SUCCEEDED(hr)) std::memcpy(&out->llVal, &value, type.size);  // little-endian: the low bytes
  } else {
    unsigned long long value = 0;
    hr = UnsignedOf(n, type.high, &value);
    if (SUCCEEDED(hr)) std::memcpy(&out->llVal, &value, type.size);
  }
  if (SUCCEEDED(hr)) out->vt = type.vt;
  return hr;
}

HRESULT WriteNumber(const Numeric& n, VARTYPE vt, VARIANT* out) {
  if (const IntegerType* type = IntegerTypeOf(vt)) return WriteInteger(n, *type, out);
  double real = 0;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_R8:
      hr = RealOf(n, &real);
      if (SUCCEEDED(hr)) out->dblVal = real;
      break;
    case VT_R4:
      hr = RealOf(n, &real);
      // Only finite values beyond FLT_MAX overflow, so 1e39 fails while infinities and NaN are
      // stored as they are.
      if (SUCCEEDED(hr) && std::isfinite(real) && std::fabs(real) > FLT_MAX) hr = DISP_E_OVERFLOW;
      if (SUCCEEDED(hr)) out->fltVal = static_cast<float>(real);
      break;
    case VT_DATE:
      hr = RealOf(n, &real);
      // The range is checked on the double itself, so NaN fails it, and 3e6 lies past kLastDate
      // and reports overflow.
      if (SUCCEEDED(hr) && !(real >= kFirstDate && real <= kLastDate)) hr = DISP_E_OVERFLOW;
      if (SUCCEEDED(hr)) out->date = real;
      break;
    case VT_BOOL:
      // Never fails: any nonzero value, NaN included, becomes VARIANT_TRUE.
      out->boolVal = (n.exact ? !n.number.IsZero() : n.real != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_DECIMAL: {
      ExactNumber exact;
      DECIMAL d{};
      // A double keeps 15 significant digits on its way to DECIMAL or CY; ToDecimal and ToCurrency
      // report values that do not fit.
      hr = ExactOf(n, 15, &exact);
      if (SUCCEEDED(hr)) hr = plat::com::ToDecimal(exact, &d);
      if (SUCCEEDED(hr)) out->decVal = d;
      break;
    }
    case VT_CY: {
      ExactNumber exact;
      hr = ExactOf(n, 15, &exact);
      if (SUCCEEDED(hr)) hr = plat::com::ToCurrency(exact, &out->cyVal);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (SUCCEEDED(hr)) out->vt = vt;
  return hr;
}

std::u16string FormatReal(double value, int significant) {
  char buffer[64];
  // General form with at most `significant` digits: 1e20 at 15 digits becomes "1E+20" once the
  // exponent letter is raised below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
  std::u16string text;
  // to_chars writes only ASCII here, so widening each char on its own is exact.
  for (const char* p = buffer; p != result.ptr; ++p) text.push_back(static_cast<char16_t>(*p == 'e' ? 'E' : *p));
  return text;
}

HRESULT FormatValue(const VARIANT& v, USHORT flags, std::u16string* text) {
  switch (v.vt) {
    case VT_EMPTY:
      text->clear();
      return S_OK;
    case VT_BOOL:
      // Any nonzero boolVal counts as true. VARIANT_ALPHABOOL or VARIANT_LOCALBOOL gives English
      // words, otherwise -1 and 0.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) *text = v.boolVal ? u"True" : u"False";
      else *text = v.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_R8:
      *text = FormatReal(v.dblVal, 15);
      return S_OK;
    case VT_R4:
      *text = FormatReal(v.fltVal, 7);
      return S_OK;
    case VT_DATE: {
      auto date = plat::com::FormatDate(v.date);
      if (!date) return DISP_E_OVERFLOW;
      *text = std::move(*date);
      return S_OK;
    }
    default: {
      // R4, R8 and DATE are handled above, so every type ReadNumeric accepts here is read exactly
      // and n.number holds the value.
      if (v.vt == VT_BSTR || v.vt == VT_NULL || v.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
      Numeric n;
      const HRESULT hr = ReadNumeric(v, &n);
      if (FAILED(hr)) return hr;
      *text = n.number.ToText();
      return S_OK;
    }
  }
}

HRESULT BoolOfText(std::u16string_view text, VARIANT_BOOL* out) {
  const auto word = Trimmed(text);
  // Words are compared after trimming and without case; anything else is parsed as a number, zero
  // giving False, so "0" is False and "2" True.
  if (plat::EqualsNoCase(word, u"True") || plat::EqualsNoCase(word, u"#TRUE#")) {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  if (plat::EqualsNoCase(word, u"False") || plat::EqualsNoCase(word, u"#FALSE#")) {
    *out = VARIANT_FALSE;
    return S_OK;
  }
  Numeric n;
  // The number is parsed from the untrimmed text.
  const HRESULT hr = NumericOfText(text, &n);
  if (SUCCEEDED(hr)) *out = n.number.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
  return hr;
}

HRESULT DateOfText(std::u16string_view text, DATE* out,
                   plat::com::DateOrder order = plat::com::DateOrder::MonthDayYear) {
  auto date = plat::com::ParseDate(text, order);
  if (!date) return DISP_E_TYPEMISMATCH;
  *out = *date;
  return S_OK;
}

HRESULT NewText(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Coerce(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT* out);

// An object's value: its DISPID_VALUE property, then coerced.
HRESULT CoerceObject(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT* out) {
  // VARIANT_NOVALUEPROP forbids the value lookup, and a null object has no value.
  if (flags & VARIANT_NOVALUEPROP || source.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (FAILED(source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                                nullptr, nullptr);
  dispatch->Release();
  // An object-valued result is refused, so Coerce recurses through at most one value property.
  if (FAILED(hr) || value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  // The property's value is converted with the same flags and target, and value is cleared whether
  // or not that succeeded.
  hr = Coerce(value, flags, vt, out);
  VariantClear(&value);
  return hr;
}

HRESULT CoerceToObject(const VARIANT& source, VARTYPE vt, VARIANT* out) {
  if (source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  out->punkVal = nullptr;
  // A null pointer converts to a null pointer of the target kind and succeeds; otherwise out holds
  // the reference QueryInterface added.
  if (source.punkVal != nullptr &&
      FAILED(source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                            reinterpret_cast<void**>(&out->punkVal))))
    return DISP_E_TYPEMISMATCH;
  out->vt = vt;
  return S_OK;
}

// `source` holds no reference; `out` is empty.
HRESULT Coerce(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT* out) {
  // Equal types are copied first, so even VT_NULL to VT_NULL and same-typed arrays succeed; arrays
  // in any other pairing then fail.
  if (source.vt == vt) return VariantCopy(out, &source);
  if ((source.vt | vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  // Any source converts to VT_EMPTY, and out stays empty.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL || source.vt == VT_NULL || vt == VT_ERROR || source.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  // Object targets are checked before object sources, so VT_UNKNOWN to VT_DISPATCH goes through
  // QueryInterface, not through the value property.
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return CoerceToObject(source, vt, out);
  if (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) return CoerceObject(source, flags, vt, out);
  HRESULT hr;
  if (vt == VT_BSTR) {
    std::u16string text;
    hr = FormatValue(source, flags, &text);
    if (SUCCEEDED(hr)) hr = NewText(text, &out->bstrVal);
  } else if (source.vt == VT_BSTR && vt == VT_BOOL) {
    hr = BoolOfText(TextOf(source.bstrVal), &out->boolVal);
  } else if (source.vt == VT_BSTR && vt == VT_DATE) {
    hr = DateOfText(TextOf(source.bstrVal), &out->date);
  } else {
    Numeric n;
    hr = ReadNumeric(source, &n);
    // WriteNumber sets out->vt itself, so this returns directly.
    if (SUCCEEDED(hr)) return WriteNumber(n, vt, out);
    return hr;
  }
  if (SUCCEEDED(hr)) out->vt = vt;
  return hr;
}

// A reference type cannot be a target.
bool IsValidTarget(VARTYPE vt) { return !(vt & VT_BYREF) && plat::com::IsValidVariantType(vt); }

// The value of a converted VARIANT; a DECIMAL without the VARIANT's type in its first
// field.
template <class T>
void Extract(const VARIANT& v, T* out) {
  if constexpr (std::is_same_v<T, DECIMAL>) {
    *out = v.decVal;
    // wReserved shares storage with the VARIANT's vt, so it is zeroed to give a plain DECIMAL.
    out->wReserved = 0;
  } else {
    std::memcpy(out, &v.llVal, sizeof(T));
  }
}

// Number conversions of the single-value functions.
template <class T>
HRESULT NumberFromText(const OLECHAR* text, VARTYPE vt, T* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  Numeric n;
  HRESULT hr = NumericOfText(text, &n);
  VARIANT v;
  VariantInit(&v);
  // The number types written here own nothing, so v is never cleared.
  if (SUCCEEDED(hr)) hr = WriteNumber(n, vt, &v);
  if (SUCCEEDED(hr)) Extract(v, out);
  return hr;
}

HRESULT TextOfValue(const VARIANT& v, ULONG flags, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::u16string text;
  // flags are narrowed to the 16 bits FormatValue reads.
  const HRESULT hr = FormatValue(v, static_cast<USHORT>(flags), &text);
  return FAILED(hr) ? hr : NewText(text, out);
}

template <class T>
VARIANT Holding(VARTYPE vt, const T& value) {
  VARIANT v;
  VariantInit(&v);
  // The DECIMAL is stored before vt, since it overlaps the type field.
  if constexpr (std::is_same_v<T, DECIMAL>) v.decVal = value;
  else std::memcpy(&v.llVal, &value, sizeof(T));
  v.vt = vt;
  return v;
}

template <class T>
HRESULT Convert(VARTYPE fromVt, const void* from, std::size_t fromSize, VARTYPE toVt, T* out) {
  if (from == nullptr || out == nullptr) return E_INVALIDARG;
  VARIANT source;
  VariantInit(&source);
  // A DECIMAL is copied over the whole structure, other values to the start of the union; vt is
  // set afterwards.
  if (fromVt == VT_DECIMAL) std::memcpy(&source.decVal, from, fromSize);
  else std::memcpy(&source.llVal, from, fromSize);
  source.vt = fromVt;
  VARIANT result;
  VariantInit(&result);
  // Flags are 0, so there are no value-property lookups or English booleans; the targets used here
  // own nothing, so result needs no clearing.
  const HRESULT hr = Coerce(source, 0, toVt, &result);
  if (SUCCEEDED(hr)) Extract(result, out);
  return hr;
}

}  // namespace

// The LCID is ignored.
HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID, USHORT flags, VARTYPE vt) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!plat::com::IsValidVariantType(source->vt) || !IsValidTarget(vt)) return DISP_E_BADVARTYPE;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = VariantCopyInd(&value, source);
  while (SUCCEEDED(hr) && (value.vt & VT_BYREF)) hr = VariantCopyInd(&value, &value);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  // Coercion runs before destination is cleared, so destination may equal source, and a failure
  // leaves destination untouched.
  hr = Coerce(value, flags, vt, &result);
  VariantClear(&value);
  if (SUCCEEDED(hr)) hr = VariantClear(destination);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *destination = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(destination, source, LOCALE_USER_DEFAULT, flags, vt);
}

// Locale and flags are ignored by these number parsers.
HRESULT VarI4FromStr(const OLECHAR* text, LCID, ULONG, LONG* out) { return NumberFromText(text, VT_I4, out); }
HRESULT VarUI4FromStr(const OLECHAR* text, LCID, ULONG, ULONG* out) { return NumberFromText(text, VT_UI4, out); }
HRESULT VarI8FromStr(const OLECHAR* text, LCID, ULONG, LONG64* out) { return NumberFromText(text, VT_I8, out); }
HRESULT VarUI8FromStr(const OLECHAR* text, LCID, ULONG, ULONG64* out) { return NumberFromText(text, VT_UI8, out); }
HRESULT VarR8FromStr(const OLECHAR* text, LCID, ULONG, DOUBLE* out) { return NumberFromText(text, VT_R8, out); }
HRESULT VarDecFromStr(const OLECHAR* text, LCID, ULONG, DECIMAL* out) { return NumberFromText(text, VT_DECIMAL, out); }

HRESULT VarBoolFromStr(const OLECHAR* text, LCID, ULONG, VARIANT_BOOL* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  return BoolOfText(text, out);
}

HRESULT VarDateFromStr(const OLECHAR* text, LCID lcid, ULONG, DATE* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  // The locale chooses the short-date order used to read the text.
  return DateOfText(text, out, plat::com::ShortDateOrder(lcid));
}

HRESULT VarBstrFromI4(LONG value, LCID, ULONG flags, BSTR* out) { return TextOfValue(Holding(VT_I4, value), flags, out); }
HRESULT VarBstrFromUI8(ULONG64 value, LCID, ULONG flags, BSTR* out) {
  return TextOfValue(Holding(VT_UI8, value), flags, out);
}
HRESULT VarBstrFromR8(DOUBLE value, LCID, ULONG flags, BSTR* out) { return TextOfValue(Holding(VT_R8, value), flags, out); }
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID, ULONG flags, BSTR* out) {
  return TextOfValue(Holding(VT_BOOL, value), flags, out);
}
HRESULT VarBstrFromDate(DATE value, LCID, ULONG flags, BSTR* out) {
  return TextOfValue(Holding(VT_DATE, value), flags, out);
}
HRESULT VarBstrFromDec(const DECIMAL* value, LCID, ULONG flags, BSTR* out) {
  if (value == nullptr) return E_INVALIDARG;
  return TextOfValue(Holding(VT_DECIMAL, *value), flags, out);
}

// Built on Convert, so these keep the same range checks and overflow results as VariantChangeType.
HRESULT VarUI8FromDec(const DECIMAL* value, ULONG64* out) { return Convert(VT_DECIMAL, value, sizeof(DECIMAL), VT_UI8, out); }
HRESULT VarDecFromUI8(ULONG64 value, DECIMAL* out) { return Convert(VT_UI8, &value, sizeof value, VT_DECIMAL, out); }
HRESULT VarDecFromI8(LONG64 value, DECIMAL* out) { return Convert(VT_I8, &value, sizeof value, VT_DECIMAL, out); }
HRESULT VarR8FromDec(const DECIMAL* value, DOUBLE* out) { return Convert(VT_DECIMAL, value, sizeof(DECIMAL), VT_R8, out); }
HRESULT VarDecFromR8(DOUBLE value, DECIMAL* out) { return Convert(VT_R8, &value, sizeof value, VT_DECIMAL, out); }
