/*
 * Initializes, clears, copies and compares VARIANTs by their type tag. CopyValue makes a deep copy
 * of one value (a new array, a new BSTR, an added interface reference) in a fresh VARIANT. Replace
 * clears the destination before moving that copy in, so VariantCopy and VariantCopyInd leave the
 * destination unchanged when copying fails. By-reference variants own nothing and are copied and
 * cleared as bare pointers.
 */
#include "automation/variant_types.h"

#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/safearray.h>
#include <com/variant.h>

#include <cstring>

using plat::com::IsValidVariantType;
using plat::com::ValueSize;

namespace {

// A copy of the value of type `vt` found at `value` into a VARIANT that owns nothing.
HRESULT CopyValue(VARTYPE vt, const void* value, VARIANT* out) {
  VariantInit(out);
  if (vt & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    const HRESULT hr = SafeArrayCopy(*static_cast<SAFEARRAY* const*>(value), &copy);
    if (FAILED(hr)) return hr;
    out->parray = copy;
  } else if (vt == VT_BSTR) {
    BSTR text = *static_cast<const BSTR*>(value);
    if (text != nullptr) {
      // Copies by byte length, so embedded nulls and odd byte counts survive; a null BSTR stays
      // null.
      out->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
    }
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    out->punkVal = *static_cast<IUnknown* const*>(value);
    if (out->punkVal != nullptr) out->punkVal->AddRef();
  } else if (vt == VT_DECIMAL) {
    std::memcpy(&out->decVal, value, sizeof(DECIMAL));
  } else {
    // Other scalars are copied as ValueSize(vt) bytes from the start of the value union.
    std::memcpy(&out->llVal, value, ValueSize(vt));
  }
  // Set last because a DECIMAL overlaps the type field, and so that a failed copy leaves out as
  // VT_EMPTY.
  out->vt = vt;
  return S_OK;
}

// Clears the destination and gives it what `fresh` holds; `fresh` is freed on failure.
HRESULT Replace(VARIANT* destination, VARIANT* fresh) {
  const HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    // If clearing fails, destination keeps its old contents; on success it takes fresh by a
    // shallow copy, so fresh must not be cleared afterwards.
    VariantClear(fresh);
    return hr;
  }
  *destination = *fresh;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  // Returns before touching the variant, so an invalid type or a failing SafeArrayDestroy leaves
  // it as it was.
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  HRESULT hr = S_OK;
  if (source->vt & VT_BYREF) {
    copy = *source;
  } else if (source->vt == VT_DECIMAL) {
    copy = *source;
  } else {
    hr = CopyValue(source->vt, &source->llVal, &copy);
  }
  if (FAILED(hr)) return hr;
  return Replace(destination, &copy);
}

HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!(source->vt & VT_BYREF)) return VariantCopy(destination, source);
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  const VARTYPE vt = source->vt & ~VT_BYREF;
  VARIANT copy;
  HRESULT hr = S_OK;
  // A VT_VARIANT reference is followed one level and copied in full; a reference to another
  // VT_VARIANT reference is refused.
  if (vt == VT_VARIANT) {
    const VARIANT* inner = source->pvarVal;
    if (inner == nullptr || inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    VariantInit(&copy);
    hr = VariantCopy(&copy, inner);
  } else {
    hr = CopyValue(vt, source->byref, &copy);
  }
  if (FAILED(hr)) return hr;
  return Replace(destination, &copy);
}

bool plat::com::SameVariant(const VARIANT& a, const VARIANT& b) {
  if (&a == &b) return true;
  if (a.vt != b.vt) return false;
  // Arrays and references are equal only when they point at the same data.
  if (a.vt & (VT_ARRAY | VT_BYREF)) return a.byref == b.byref;
  switch (a.vt) {
    case VT_BSTR:
      return VarBstrCmp(a.bstrVal, b.bstrVal, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
    case VT_R4:
      // Plain float comparison: NaN never equals itself, and 0.0 equals -0.0.
      return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE:
      return a.dblVal == b.dblVal;
    case VT_DECIMAL:
      // wReserved is skipped, since it shares storage with vt, which is already compared.
      return a.decVal.signscale == b.decVal.signscale && a.decVal.Hi32 == b.decVal.Hi32 &&
             a.decVal.Lo64 == b.decVal.Lo64;
    default:
      return std::memcmp(&a.llVal, &b.llVal, ValueSize(a.vt)) == 0;
  }
}
