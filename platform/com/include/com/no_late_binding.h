// The IDispatch parts of an object that offers no type information, and of one that
// scripts cannot call at all.
#pragma once

#include <com/dispatch.h>

namespace plat::com {

// No type information: a count of 0, and `kTypeInfo` (no ITypeInfo given) from GetTypeInfo.
template <class Base, HRESULT kTypeInfo = DISP_E_BADINDEX>
class WithoutTypeInfo : public Base {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return kTypeInfo;
  }
};

// Nor names or Invoke: `kNames` and `kInvoke` are what GetIDsOfNames and Invoke answer.
template <class Base, HRESULT kNames = DISP_E_UNKNOWNNAME, HRESULT kInvoke = DISP_E_MEMBERNOTFOUND>
class NoLateBinding : public WithoutTypeInfo<Base> {
 public:
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return kNames; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return kInvoke;
  }
};

}  // namespace plat::com
