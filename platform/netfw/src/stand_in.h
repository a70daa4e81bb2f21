// What the stand-in's objects share: the IDispatch of their dual interfaces, the calls
// tests make fail, property getters and the making of inner objects.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <netfw.h>
#include <netfw/state.h>

#include <string>
#include <string_view>
#include <utility>

namespace plat::netfw {

// The product calls the firewall's vtables only; late binding is not offered.
template <class Interface>
class ATL_NO_VTABLE VtableOnly : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The failure a test set for the call ("INetFwRule::get_Name") with this argument; S_OK
// when none.
HRESULT Injected(std::u16string_view call, std::u16string_view argument = {});

// Property getters of an item named `item`: the failure set for the call and the item,
// else the value.
HRESULT GetText(const char16_t* call, std::u16string_view item, std::u16string_view value, BSTR* out);
HRESULT GetFlag(const char16_t* call, std::u16string_view item, bool value, VARIANT_BOOL* out);
template <class Number>
HRESULT GetNumber(const char16_t* call, std::u16string_view item, LONG value, Number* out) {
  if (out == nullptr) return E_POINTER;
  const HRESULT hr = Injected(call, item);
  if (FAILED(hr)) return hr;
  *out = static_cast<Number>(value);
  return S_OK;
}

// A new object of class T, set up by its Init with `args`, as `Interface`.
template <class T, class Interface, class... Args>
HRESULT NewObject(Interface** out, Args&&... args) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<T>* object = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ATL::CComObject<T>> held(object);
  object->Init(std::forward<Args>(args)...);
  return object->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(out));
}

}  // namespace plat::netfw
