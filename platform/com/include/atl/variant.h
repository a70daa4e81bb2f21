// CComVariant: a VARIANT that clears itself.
#pragma once

#include <com/automation_types.h>
#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/safearray.h>
#include <com/variant.h>

#include <cstring>

namespace ATL {

class CComVariant : public tagVARIANT {
 public:
  CComVariant() { VariantInit(this); }
  ~CComVariant() { Clear(); }
  CComVariant(const VARIANT& other) {
    VariantInit(this);
    InternalCopy(&other);
  }
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  // The source is reset to VT_EMPTY, so its destructor frees nothing and the contents move over
  // unchanged.
  CComVariant(CComVariant&& other) noexcept {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
    VariantInit(&other);
  }
  // A null text gives VT_BSTR with a null bstrVal.
  CComVariant(LPCOLESTR text) { SetText(text); }  // NOLINT: converts as at home
  CComVariant(LPCSTR text);                        // NOLINT: Windows-1252 text
  CComVariant(bool value) { Set(VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE); }  // NOLINT
  CComVariant(char value) { Set(VT_I1, static_cast<CHAR>(value)); }                 // NOLINT
  CComVariant(BYTE value) { Set(VT_UI1, value); }                                   // NOLINT
  CComVariant(short value) { Set(VT_I2, value); }                                   // NOLINT
  CComVariant(unsigned short value) { Set(VT_UI2, value); }                         // NOLINT
  // VT_I4 (also VT_INT or VT_ERROR when asked).
  CComVariant(int value, VARTYPE vt = VT_I4) { Set(vt == VT_INT || vt == VT_ERROR ? vt : VARTYPE{VT_I4}, value); }  // NOLINT
  // VT_UI4 (also VT_UINT when asked).
  CComVariant(unsigned int value, VARTYPE vt = VT_UI4) { Set(vt == VT_UINT ? vt : VARTYPE{VT_UI4}, value); }  // NOLINT
  CComVariant(LONGLONG value) { Set(VT_I8, value); }    // NOLINT
  CComVariant(ULONGLONG value) { Set(VT_UI8, value); }  // NOLINT
  CComVariant(float value) { Set(VT_R4, value); }       // NOLINT
  // Only VT_DATE is accepted besides VT_R8; any other requested type gives VT_R8.
  CComVariant(double value, VARTYPE vt = VT_R8) { Set(vt == VT_DATE ? vt : VARTYPE{VT_R8}, value); }  // NOLINT
  CComVariant(CY value) { Set(VT_CY, value); }          // NOLINT
  // The variant takes a reference of its own, which Clear releases.
  CComVariant(IDispatch* object) { SetObject(VT_DISPATCH, object); }  // NOLINT
  CComVariant(IUnknown* object) { SetObject(VT_UNKNOWN, object); }                                  // NOLINT
  // A copy of the array, typed VT_ARRAY | its element type.
  CComVariant(const SAFEARRAY* array);  // NOLINT

  CComVariant& operator=(const CComVariant& other) {
    // VariantCopy clears the old contents before copying; if the copy fails, the variant holds
    // VT_ERROR with the failure code.
    if (this != &other) InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(const VARIANT& other) {
    if (static_cast<VARIANT*>(this) != &other) InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(CComVariant&& other) noexcept {
    if (this != &other) {
      Clear();
      std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
      VariantInit(&other);
    }
    return *this;
  }
  template <class T>
  CComVariant& operator=(const T& value) {
    // The value is converted through the matching constructor, and the move assignment clears the
    // old contents.
    CComVariant fresh(value);
    return *this = std::move(fresh);
  }

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* source) { return VariantCopy(this, source); }
  HRESULT CopyTo(BSTR* target) const;
  HRESULT Attach(VARIANT* source) {
    if (source == nullptr) return E_INVALIDARG;
    const HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    std::memcpy(static_cast<VARIANT*>(this), source, sizeof(VARIANT));
    // Only `vt` is reset, so the caller's VARIANT no longer claims the resources that are now held
    // here.
    source->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT Detach(VARIANT* target) {
    if (target == nullptr) return E_POINTER;
    // The target's old contents are cleared first; on failure nothing is moved.
    const HRESULT hr = VariantClear(target);
    if (FAILED(hr)) return hr;
    std::memcpy(target, static_cast<VARIANT*>(this), sizeof(VARIANT));
    vt = VT_EMPTY;
    return S_OK;
  }
  // Converts in place, or converts `source` into this.
  HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr) {
    // Flags are 0; converting in place replaces the old contents only when the conversion
    // succeeds.
    return VariantChangeType(this, source != nullptr ? source : this, 0, type);
  }

  // Equal types and values (texts and numbers by value, objects by pointer).
  bool operator==(const VARIANT& other) const;
  bool operator!=(const VARIANT& other) const { return !(*this == other); }

 private:
  template <class T>
  void Set(VARTYPE type, const T& value) {
    VariantInit(this);
    // Every union member starts at the same address, so copying sizeof(T) bytes to llVal fills the
    // member of that size, such as boolVal for VT_BOOL or iVal for VT_I2.
    std::memcpy(&llVal, &value, sizeof(T));
    vt = type;
  }
  void SetText(LPCOLESTR text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocString(text);
    // Only a failed copy of a non-null text becomes VT_ERROR with E_OUTOFMEMORY.
    if (bstrVal == nullptr && text != nullptr) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
  void SetObject(VARTYPE type, IUnknown* object) {
    VariantInit(this);
    vt = type;
    punkVal = object;
    if (object != nullptr) object->AddRef();
  }
  void InternalCopy(const VARIANT* source) {
    const HRESULT hr = VariantCopy(this, source);
    // Failure is recorded in the variant itself, since constructors and assignments have no result
    // to return.
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
    }
  }
};

}  // namespace ATL
