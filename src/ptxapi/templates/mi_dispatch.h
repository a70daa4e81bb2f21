// IMIDispatchImpl: IDispatch beside an IUnknown-derived interface I of the automation API,
// answered from the type information of I in the type library of the module this code is
// linked into (the library the module declares, found by the module's own file). Late-
// bound callers reach through Invoke the same methods as direct callers of I.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

// The type information of `iid` from the module's own type library, loaded once per
// interface and kept for the life of the process.
HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** info);

template <class I>
class IMIDispatchImpl : public I, public IDispatch {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetModuleTypeInfo(__uuidof(I), info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ATL::CComPtr<ITypeInfo> info;
    const HRESULT hr = GetModuleTypeInfo(__uuidof(I), &info);
    return SUCCEEDED(hr) ? info->GetIDsOfNames(names, count, ids) : hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ATL::CComPtr<ITypeInfo> info;
    const HRESULT hr = GetModuleTypeInfo(__uuidof(I), &info);
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<I*>(this), id, flags, params, result, exception, argError);
  }
};
