// Making configuration objects: a new ATL object of a configuration class, held by the
// caller, attached to a settings copy when one is given.
#pragma once

#include "ptxapi/templates/ptx_api_settings.h"

#include <atlbase.h>
#include <atlcom.h>

#include <new>

// A new object of class C (FinalConstruct run), with the caller's reference in `held`;
// the failure of its creation (E_OUTOFMEMORY when it cannot be allocated).
template <class C>
HRESULT CreateConfigObject(ATL::CComPtr<ATL::CComObject<C>>& held) {
  ATL::CComObject<C>* object = nullptr;
  HRESULT hr = E_OUTOFMEMORY;
  try {
    hr = ATL::CComObject<C>::CreateInstance(&object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) held = ATL::CComPtr<ATL::CComObject<C>>(object);
  return hr;
}

// As CreateConfigObject, then attached to the settings (categories and rule collections
// load their values from them).
template <class C>
HRESULT CreateAttachedConfigObject(CPtxApiSettings* settings, ATL::CComPtr<ATL::CComObject<C>>& held) {
  const HRESULT hr = CreateConfigObject(held);
  if (SUCCEEDED(hr)) held->Attach(settings);
  return hr;
}
