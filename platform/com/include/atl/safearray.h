// CComSafeArray: a SAFEARRAY of a C++ element type that destroys itself. The array is
// kept locked while it is held, so that elements can be handed out by reference.
#pragma once

#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/safearray.h>
#include <com/variant.h>

#include <cassert>
#include <type_traits>

namespace ATL {

// Declared only, so a CComSafeArray of an element type not listed below does not compile unless
// its VARTYPE is given explicitly.
template <class T>
struct _ATL_AutomationType;

#define PTX_ATL_AUTOMATION_TYPE(type, vartype) \
  template <>                                  \
  struct _ATL_AutomationType<type> {           \
    static constexpr VARTYPE type_vt = vartype; \
  };
PTX_ATL_AUTOMATION_TYPE(CHAR, VT_I1)
PTX_ATL_AUTOMATION_TYPE(BYTE, VT_UI1)
PTX_ATL_AUTOMATION_TYPE(SHORT, VT_I2)
PTX_ATL_AUTOMATION_TYPE(USHORT, VT_UI2)
PTX_ATL_AUTOMATION_TYPE(LONG, VT_I4)
PTX_ATL_AUTOMATION_TYPE(ULONG, VT_UI4)
PTX_ATL_AUTOMATION_TYPE(LONGLONG, VT_I8)
PTX_ATL_AUTOMATION_TYPE(ULONGLONG, VT_UI8)
PTX_ATL_AUTOMATION_TYPE(FLOAT, VT_R4)
PTX_ATL_AUTOMATION_TYPE(DOUBLE, VT_R8)
PTX_ATL_AUTOMATION_TYPE(DECIMAL, VT_DECIMAL)
PTX_ATL_AUTOMATION_TYPE(CY, VT_CY)
PTX_ATL_AUTOMATION_TYPE(BSTR, VT_BSTR)
PTX_ATL_AUTOMATION_TYPE(VARIANT, VT_VARIANT)
PTX_ATL_AUTOMATION_TYPE(LPUNKNOWN, VT_UNKNOWN)
PTX_ATL_AUTOMATION_TYPE(LPDISPATCH, VT_DISPATCH)
#undef PTX_ATL_AUTOMATION_TYPE

class CComSafeArrayBound : public SAFEARRAYBOUND {
 public:
  explicit CComSafeArrayBound(ULONG count = 0, LONG lowerBound = 0) {
    cElements = count;
    lLbound = lowerBound;
  }
};

// The array is created with `vt`, and Attach refuses arrays of any other type; it stays locked
// from Create or Attach until Destroy, Detach or the destructor.
template <class T, VARTYPE vt = _ATL_AutomationType<T>::type_vt>
class CComSafeArray {
 public:
  CComSafeArray() = default;
  // The HRESULT of Create is dropped, so on failure the object is left with a null `m_psa`.
  explicit CComSafeArray(ULONG count, LONG lowerBound = 0) { Create(count, lowerBound); }
  explicit CComSafeArray(const SAFEARRAYBOUND& bound) { Create(&bound, 1); }
  explicit CComSafeArray(const SAFEARRAY* source) { CopyFrom(source); }
  CComSafeArray(const CComSafeArray& other) { CopyFrom(other.m_psa); }
  CComSafeArray& operator=(const CComSafeArray& other) {
    if (this != &other) CopyFrom(other.m_psa);
    return *this;
  }
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG count = 0, LONG lowerBound = 0) {
    const SAFEARRAYBOUND bound{count, lowerBound};
    return Create(&bound, 1);
  }
  HRESULT Create(const SAFEARRAYBOUND* bounds, UINT dims = 1) {
    // Refuses to replace an array already held; call Destroy first.
    if (m_psa != nullptr) return E_FAIL;
    if (bounds == nullptr || dims == 0) return E_INVALIDARG;
    m_psa = SafeArrayCreate(vt, dims, const_cast<SAFEARRAYBOUND*>(bounds));
    if (m_psa == nullptr) return E_OUTOFMEMORY;
    // Locking right after creation keeps `pvData` valid, which GetAt relies on when it indexes
    // into it directly.
    return Lock();
  }
  HRESULT Destroy() {
    if (m_psa == nullptr) return S_OK;
    // The lock from Create or Attach is undone first, because SafeArrayDestroy fails on a locked
    // array; if unlocking fails, the array stays held.
    const HRESULT hr = Unlock();
    if (FAILED(hr)) return hr;
    const HRESULT destroyed = SafeArrayDestroy(m_psa);
    m_psa = nullptr;
    return destroyed;
  }
  // Takes the array (of this element type) over.
  HRESULT Attach(const SAFEARRAY* array) {
    if (array == nullptr) return E_INVALIDARG;
    VARTYPE type = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(const_cast<SAFEARRAY*>(array), &type);
    // A null array, an unreadable type or one different from `vt` gives E_INVALIDARG and leaves
    // the current array in place.
    if (FAILED(hr) || type != vt) return E_INVALIDARG;
    hr = Destroy();
    if (FAILED(hr)) return hr;
    m_psa = const_cast<SAFEARRAY*>(array);
    return Lock();
  }
  SAFEARRAY* Detach() {
    if (m_psa == nullptr) return nullptr;
    // The array is handed back unlocked, so the caller can destroy or resize it; the caller then
    // owns it.
    Unlock();
    SAFEARRAY* array = m_psa;
    m_psa = nullptr;
    return array;
  }
  HRESULT CopyFrom(const SAFEARRAY* source) {
    if (source == nullptr) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    const HRESULT hr = SafeArrayCopy(const_cast<SAFEARRAY*>(source), &copy);
    if (FAILED(hr)) return hr;
    // Attach first destroys the array now held, so copying works even when `source` is this
    // object's own array.
    const HRESULT attached = Attach(copy);
    // A copy that cannot be attached is destroyed, so it is not leaked.
    if (FAILED(attached)) SafeArrayDestroy(copy);
    return attached;
  }
  HRESULT CopyTo(LPSAFEARRAY* target) const {
    if (target == nullptr) return E_POINTER;
    // The caller owns the new copy, which is not locked.
    return SafeArrayCopy(m_psa, target);
  }

  UINT GetDimensions() const { return m_psa != nullptr ? SafeArrayGetDim(m_psa) : 0; }
  // Dimension numbers start at 0 here, as at home.
  LONG GetLowerBound(UINT dim = 0) const {
    LONG bound = 0;
    // SAFEARRAY functions count dimensions from 1, hence the `+ 1`.
    SafeArrayGetLBound(m_psa, dim + 1, &bound);
    return bound;
  }
  LONG GetUpperBound(UINT dim = 0) const {
    // Starts at -1 so that a failing call, with a lower bound left at 0, gives GetCount a count of
    // 0.
    LONG bound = -1;
    SafeArrayGetUBound(m_psa, dim + 1, &bound);
    return bound;
  }
  ULONG GetCount(UINT dim = 0) const {
    // Example: bounds 1 to 3 give 3 - 1 + 1 = 3; an array created with no elements has upper bound
    // -1 and lower bound 0, giving 0.
    return m_psa != nullptr ? static_cast<ULONG>(GetUpperBound(dim) - GetLowerBound(dim) + 1) : 0;
  }
  VARTYPE GetType() const {
    VARTYPE type = VT_EMPTY;
    SafeArrayGetVartype(m_psa, &type);
    return type;
  }
  bool IsSizable() const { return m_psa != nullptr && !(m_psa->fFeatures & FADF_FIXEDSIZE); }
  SAFEARRAY** GetSafeArrayPtr() { return &m_psa; }
  operator const SAFEARRAY*() const { return m_psa; }
  operator LPSAFEARRAY() { return m_psa; }

  // The element at `index` of a one-dimensional array.
  T& GetAt(LONG index) const {
    assert(m_psa != nullptr && GetDimensions() == 1);
    // The index is taken relative to the lower bound and is not range-checked: with lower bound 1,
    // index 3 reads pvData[2].
    return static_cast<T*>(m_psa->pvData)[index - m_psa->rgsabound[0].lLbound];
  }
  T& operator[](LONG index) const { return GetAt(index); }

  // Stores a value; with `copy` a BSTR or VARIANT is duplicated and an interface
  // referenced, without it the array takes the value over.
  HRESULT SetAt(LONG index, const T& value, BOOL copy = TRUE) {
    if (m_psa == nullptr || GetDimensions() != 1) return E_FAIL;
    // The only range check before writing; an index outside the bounds gives DISP_E_BADINDEX.
    if (index < GetLowerBound() || index > GetUpperBound()) return DISP_E_BADINDEX;
    return Store(GetAt(index), value, copy);
  }
  HRESULT MultiDimGetAt(const LONG* indexes, T& value) {
    T* element = nullptr;
    const HRESULT hr = SafeArrayPtrOfIndex(m_psa, const_cast<LONG*>(indexes), reinterpret_cast<void**>(&element));
    // The element is copied as it stands, without duplicating a BSTR or referencing an interface,
    // so the array still owns what it points at.
    if (SUCCEEDED(hr)) value = *element;
    return hr;
  }
  HRESULT MultiDimSetAt(const LONG* indexes, const T& value) {
    T* element = nullptr;
    const HRESULT hr = SafeArrayPtrOfIndex(m_psa, const_cast<LONG*>(indexes), reinterpret_cast<void**>(&element));
    // Always stores a copy, as SetAt does with its default `copy`.
    return FAILED(hr) ? hr : Store(*element, value, TRUE);
  }

  // Appends one element (creating the array when there is none).
  HRESULT Add(const T& value, BOOL copy = TRUE) {
    if (m_psa == nullptr) {
      const HRESULT hr = Create(ULONG{0});
      if (FAILED(hr)) return hr;
    }
    // Example: after Create(0) the upper bound is -1, so the first element goes at index 0 and
    // Resize grows the array from 0 to 1 element with lower bound 0.
    const LONG index = GetUpperBound() + 1;
    HRESULT hr = Resize(GetCount() + 1, GetLowerBound());
    if (FAILED(hr)) return hr;
    return SetAt(index, value, copy);
  }
  HRESULT Resize(ULONG count, LONG lowerBound = 0) {
    if (m_psa == nullptr) return Create(count, lowerBound);
    SAFEARRAYBOUND bound{count, lowerBound};
    // SafeArrayRedim fails on a locked array, so the lock is dropped around it and taken again
    // whether or not the resize succeeded; the resize result is returned.
    HRESULT hr = Unlock();
    if (FAILED(hr)) return hr;
    hr = SafeArrayRedim(m_psa, &bound);
    Lock();
    return hr;
  }

  SAFEARRAY* m_psa = nullptr;

 private:
  HRESULT Lock() { return SafeArrayLock(m_psa); }
  HRESULT Unlock() { return SafeArrayUnlock(m_psa); }

  static HRESULT Store(T& slot, const T& value, BOOL copy) {
    if constexpr (std::is_same_v<T, BSTR>) {
      BSTR fresh = value;
      if (copy && value != nullptr) {
        // Copies by byte length, so a BSTR with embedded nulls or an odd byte length keeps all of
        // its bytes.
        fresh = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(value), SysStringByteLen(value));
        if (fresh == nullptr) return E_OUTOFMEMORY;
      }
      SysFreeString(slot);
      slot = fresh;
    } else if constexpr (std::is_same_v<T, VARIANT>) {
      // VariantCopy clears the slot before copying into it.
      if (copy) return VariantCopy(&slot, &value);
      VariantClear(&slot);
      // Without `copy` the old contents are cleared and the value's resources now belong to the
      // array, so the caller must not free them.
      slot = value;
    } else if constexpr (std::is_same_v<T, LPUNKNOWN> || std::is_same_v<T, LPDISPATCH>) {
      // The new pointer is referenced before the old one is released, so storing the element's own
      // pointer again does not destroy it.
      if (copy && value != nullptr) value->AddRef();
      if (slot != nullptr) slot->Release();
      slot = value;
    } else {
      (void)copy;
      slot = value;
    }
    return S_OK;
  }
};

}  // namespace ATL
