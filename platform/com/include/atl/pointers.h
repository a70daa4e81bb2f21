// CComPtr and CComQIPtr: interface pointers that hold their reference.
#pragma once

#include <com/activation.h>
#include <com/unknown.h>

#include <cassert>
#include <memory>

namespace ATL {

// Replaces *target with `source`, referencing the new and releasing the old pointer.
inline IUnknown* AtlComPtrAssign(IUnknown** target, IUnknown* source) {
  // The new pointer is referenced before the old one is released, so an object reachable only
  // through *target stays alive when it is also `source`.
  if (source != nullptr) source->AddRef();
  if (*target != nullptr) (*target)->Release();
  *target = source;
  // Returns the pointer just stored, which the caller may use as the result of an assignment.
  return source;
}

// Replaces *target with `source` asked for `iid` (null when it does not answer).
inline IUnknown* AtlComQIPtrAssign(IUnknown** target, IUnknown* source, REFIID iid) {
  // *target is cleared before the query, so a failing QueryInterface leaves it null instead of
  // holding the old pointer.
  IUnknown* old = *target;
  *target = nullptr;
  if (source != nullptr) source->QueryInterface(iid, reinterpret_cast<void**>(target));
  // The old pointer is released only after the query, so `source` stays alive during the call even
  // when it is reached only through `old`.
  if (old != nullptr) old->Release();
  return *target;
}

// Holds one reference on `p` for as long as it points at an object; the constructors are
// protected, so only CComPtr and CComQIPtr build one.
template <class T>
class CComPtrBase {
 protected:
  CComPtrBase() : p(nullptr) {}
  // Takes a reference of its own; the caller keeps theirs.
  explicit CComPtrBase(T* pointer) : p(pointer) {
    if (p != nullptr) p->AddRef();
  }
  ~CComPtrBase() {
    if (p != nullptr) p->Release();
  }

 public:
  using _PtrClass = T;

  operator T*() const { return p; }
  T& operator*() const { return *p; }
  // The address to receive a pointer: the smart pointer must be empty.
  T** operator&() {
    // A pointer written through this address would overwrite a held one without releasing it, so
    // the smart pointer has to be empty first.
    assert(p == nullptr);
    return &p;
  }
  T* operator->() const {
    assert(p != nullptr);
    return p;
  }
  bool operator!() const { return p == nullptr; }
  bool operator<(T* other) const { return p < other; }
  bool operator==(T* other) const { return p == other; }
  bool operator!=(T* other) const { return p != other; }

  // `p` is cleared before the call, so if the object's Release reaches back into this holder it
  // already sees it empty.
  void Release() {
    T* old = p;
    if (old != nullptr) {
      p = nullptr;
      old->Release();
    }
  }
  // True when both are the same object (their IUnknowns are equal).
  bool IsEqualObject(IUnknown* other) {
    // Two nulls count as the same object and one null does not; only two live pointers are asked
    // for their IUnknowns.
    if (p == nullptr || other == nullptr) return p == nullptr && other == nullptr;
    IUnknown* mine = nullptr;
    IUnknown* theirs = nullptr;
    // Under COM rules every interface of one object answers IUnknown with the same pointer, so
    // comparing these tells whether both are the same object.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs));
    const bool same = mine == theirs;
    if (mine != nullptr) mine->Release();
    if (theirs != nullptr) theirs->Release();
    return same;
  }
  // Takes over the caller's reference without adding one and releases any pointer already held.
  void Attach(T* pointer) {
    if (p != nullptr) p->Release();
    p = pointer;
  }
  // Hands the held reference to the caller, who must release it.
  T* Detach() {
    T* pointer = p;
    p = nullptr;
    return pointer;
  }
  // The caller receives a reference of its own, so both hold one afterwards; a null `p` is copied
  // out as null with S_OK.
  HRESULT CopyTo(T** target) {
    if (target == nullptr) return E_POINTER;
    *target = p;
    if (p != nullptr) p->AddRef();
    return S_OK;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer = nullptr, DWORD context = CLSCTX_ALL) {
    // The created object is written straight into `p`, so a held pointer would be lost without
    // release.
    assert(p == nullptr);
    return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR progId, LPUNKNOWN outer = nullptr, DWORD context = CLSCTX_ALL) {
    CLSID clsid;
    // A ProgID that does not resolve returns its error without trying to create anything.
    const HRESULT hr = CLSIDFromProgID(progId, &clsid);
    return FAILED(hr) ? hr : CoCreateInstance(clsid, outer, context);
  }
  template <class Q>
  HRESULT QueryInterface(Q** target) const {
    // The target must be an empty out slot, and `p` must not be null because it is called without
    // a check.
    assert(target != nullptr && *target == nullptr);
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(target));
  }

  T* p;
};

template <class T>
class CComPtr : public CComPtrBase<T> {
 public:
  CComPtr() = default;
  // Implicit on purpose, so a raw interface pointer converts wherever a CComPtr is expected; the
  // pointer gets its own reference.
  CComPtr(T* pointer) : CComPtrBase<T>(pointer) {}  // NOLINT: converts as at home
  CComPtr(const CComPtr& other) : CComPtrBase<T>(other.p) {}
  // The source is left empty, so its destructor releases nothing and the reference moves over
  // unchanged.
  CComPtr(CComPtr&& other) noexcept { this->p = other.Detach(); }
  // Converts from a pointer of another interface type only where static_cast allows it, such as
  // from a derived interface; no QueryInterface is made.
  template <class Q>
  CComPtr(const CComPtr<Q>& other) : CComPtrBase<T>(static_cast<T*>(other.p)) {}

  T* operator=(T* pointer) {
    // Assigning the pointer already held is skipped, leaving its single reference unchanged.
    if (this->p != pointer) AtlComPtrAssign(reinterpret_cast<IUnknown**>(&this->p), pointer);
    return this->p;
  }
  CComPtr& operator=(const CComPtr& other) {
    if (this->p != other.p) AtlComPtrAssign(reinterpret_cast<IUnknown**>(&this->p), other.p);
    return *this;
  }
  CComPtr& operator=(CComPtr&& other) noexcept {
    // Attach releases the current pointer and takes over the other's reference without adding one.
    if (this != std::addressof(other)) this->Attach(other.Detach());
    return *this;
  }
};

// Differs from CComPtr by asking objects given as IUnknown for the interface `piid`; `piid`
// defaults to the IID of T.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  CComQIPtr(T* pointer) : CComPtr<T>(pointer) {}  // NOLINT
  CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
  CComQIPtr(IUnknown* other) {  // NOLINT: asks the object, as at home
    // The base has just set `p` to null, so a failing query leaves the pointer empty.
    if (other != nullptr) other->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  // A pointer already of type T is stored without a query, exactly as CComPtr stores it.
  T* operator=(T* pointer) { return CComPtr<T>::operator=(pointer); }
  CComQIPtr& operator=(const CComQIPtr& other) {
    CComPtr<T>::operator=(other);
    return *this;
  }
  // Any IUnknown is asked for `piid`; the result is null when the object does not answer, and the
  // old pointer is released either way.
  T* operator=(IUnknown* other) {
    return static_cast<T*>(AtlComQIPtrAssign(reinterpret_cast<IUnknown**>(&this->p), other, *piid));
  }
};

// Asking an IUnknown for IUnknown gives the object's identity.
template <>
class CComQIPtr<IUnknown, &__uuidof(IUnknown)> : public CComPtr<IUnknown> {
 public:
  CComQIPtr() = default;
  // With T as IUnknown the general template would declare the T* and IUnknown* constructors with
  // the same signature, which is ill-formed, so this specialization keeps one constructor that
  // always queries and so returns the object's identity pointer.
  CComQIPtr(IUnknown* other) {  // NOLINT
    if (other != nullptr) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p));
  }
  CComQIPtr(const CComQIPtr& other) : CComPtr<IUnknown>(other.p) {}
  // Asks again even when `other` is already an IUnknown, so the stored pointer is the identity
  // pointer of the object.
  IUnknown* operator=(IUnknown* other) {
    return AtlComQIPtrAssign(&p, other, IID_IUnknown);
  }
  CComQIPtr& operator=(const CComQIPtr& other) {
    CComPtr<IUnknown>::operator=(other);
    return *this;
  }
};

}  // namespace ATL
