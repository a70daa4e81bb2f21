// _com_ptr_t: the compiler's interface smart pointer (IFooPtr from _COM_SMARTPTR_TYPEDEF).
#pragma once

#include <objbase.h>

#include <type_traits>

[[noreturn]] void __stdcall _com_issue_error(HRESULT hr);

// Binds an interface type to the address of its IID constant, so the identifier is part of the
// smart pointer's type and GetIID needs no lookup.
template <class I, const IID* piid>
class _com_IIID {
 public:
  using Interface = I;
  static const IID& GetIID() { return *piid; }
};

template <class IIID>
class _com_ptr_t {
 public:
  using ThisIIID = IIID;
  using Interface = typename IIID::Interface;

  static const IID& GetIID() { return IIID::GetIID(); }

  _com_ptr_t() noexcept = default;
  _com_ptr_t(std::nullptr_t) noexcept {}  // NOLINT
  // Takes a reference of its own. The (pointer, false) form adopts a reference the caller already
  // owns.
  _com_ptr_t(Interface* pointer) noexcept : p_(pointer) { _AddRef(); }  // NOLINT
  _com_ptr_t(Interface* pointer, bool addRef) noexcept : p_(pointer) {
    if (addRef) _AddRef();
  }
  _com_ptr_t(const _com_ptr_t& other) noexcept : p_(other.p_) { _AddRef(); }
  _com_ptr_t(_com_ptr_t&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // Another interface pointer (raw or smart): asks it for this interface.
  template <class Q>
    requires(!std::is_same_v<std::remove_cv_t<Q>, Interface*> && !std::is_same_v<Q, _com_ptr_t>)
  _com_ptr_t(const Q& other) {  // NOLINT
    IUnknown* unknown = AsUnknown(other);
    // A failed query is not reported, and p_ stays null: test the result with operator bool.
    if (unknown != nullptr) unknown->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_));
  }
  // A new object of the class; failures other than E_NOINTERFACE throw _com_error.
  explicit _com_ptr_t(const CLSID& clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    const HRESULT hr = CreateInstance(clsid, outer, context);
    // E_NOINTERFACE does not throw: the pointer is then simply empty.
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  ~_com_ptr_t() noexcept { _Release(); }

  _com_ptr_t& operator=(Interface* pointer) noexcept {
    if (p_ != pointer) {
      Interface* old = p_;
      p_ = pointer;
      // The new reference is taken before the old one is dropped, so releasing an old object that
      // holds the last reference to the new one cannot destroy the new one first.
      _AddRef();
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  _com_ptr_t& operator=(const _com_ptr_t& other) noexcept { return *this = other.p_; }
  _com_ptr_t& operator=(_com_ptr_t&& other) noexcept {
    // Without this check, self-move would release the held object and then null the pointer
    // through `other`.
    if (this != &other) {
      _Release();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  _com_ptr_t& operator=(std::nullptr_t) noexcept {
    _Release();
    p_ = nullptr;
    return *this;
  }
  template <class Q>
    requires(!std::is_same_v<std::remove_cv_t<Q>, Interface*> && !std::is_same_v<Q, _com_ptr_t>)
  _com_ptr_t& operator=(const Q& other) {
    // A failed query on `other` leaves this pointer empty rather than unchanged.
    _com_ptr_t fresh(other);
    return *this = std::move(fresh);
  }

  // Without addRef, the caller's reference passes to this pointer. Detach hands it back without
  // Release, and the caller must then release it.
  void Attach(Interface* pointer, bool addRef = false) noexcept {
    _Release();
    p_ = pointer;
    if (addRef) _AddRef();
  }
  Interface* Detach() noexcept {
    Interface* pointer = p_;
    p_ = nullptr;
    return pointer;
  }
  Interface* GetInterfacePtr() const noexcept { return p_; }
  Interface*& GetInterfacePtr() noexcept { return p_; }
  operator Interface*() const noexcept { return p_; }
  Interface& operator*() const {
    if (p_ == nullptr) _com_issue_error(E_POINTER);
    return *p_;
  }
  // The address to receive a pointer: the one held is released first.
  Interface** operator&() noexcept {
    // Passing &ptr as an out-parameter cannot leak the old reference, but taking the address only
    // to read it empties the pointer.
    _Release();
    p_ = nullptr;
    return &p_;
  }
  Interface* operator->() const {
    if (p_ == nullptr) _com_issue_error(E_POINTER);
    return p_;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
  bool operator!=(std::nullptr_t) const noexcept { return p_ != nullptr; }
  bool operator==(Interface* other) const noexcept { return p_ == other; }
  bool operator!=(Interface* other) const noexcept { return p_ != other; }

  void AddRef() {
    if (p_ == nullptr) _com_issue_error(E_POINTER);
    p_->AddRef();
  }
  void Release() {
    if (p_ == nullptr) _com_issue_error(E_POINTER);
    p_->Release();
    // Emptied so the destructor does not release a second time.
    p_ = nullptr;
  }

  HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    _Release();
    p_ = nullptr;
    return CoCreateInstance(clsid, outer, context, GetIID(), reinterpret_cast<void**>(&p_));
  }
  // A ProgID or a braced class id text.
  HRESULT CreateInstance(LPCOLESTR name, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    if (name == nullptr) return E_INVALIDARG;
    CLSID clsid;
    // A text such as "{...}" is parsed as a class id; any other text is looked up as a ProgID.
    const HRESULT hr = name[0] == u'{' ? CLSIDFromString(name, &clsid) : CLSIDFromProgID(name, &clsid);
    return FAILED(hr) ? hr : CreateInstance(clsid, outer, context);
  }
  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q*& result) const noexcept {
    // The result gets a reference of its own for the caller to release. On null, E_POINTER is
    // returned and `result` is left untouched.
    return p_ != nullptr ? p_->QueryInterface(iid, reinterpret_cast<void**>(&result)) : E_POINTER;
  }
  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q** result) const noexcept {
    return QueryInterface(iid, *result);
  }

 private:
  template <class Q>
  static IUnknown* AsUnknown(const Q& other) {
    // A raw pointer converts to IUnknown* implicitly; a smart one gives its held pointer. Null
    // asks nothing.
    if constexpr (std::is_pointer_v<Q>) return other;
    else return other.GetInterfacePtr();
  }
  void _AddRef() noexcept {
    if (p_ != nullptr) p_->AddRef();
  }
  void _Release() noexcept {
    if (p_ != nullptr) p_->Release();
  }

  Interface* p_ = nullptr;
};

// For example, _COM_SMARTPTR_TYPEDEF(IStream, IID_IStream) declares IStreamPtr.
#define _COM_SMARTPTR_TYPEDEF(Interface, iid) using Interface##Ptr = ::_com_ptr_t<::_com_IIID<Interface, &(iid)>>
