// What the ATL objects of the platform's stand-ins share: the IDispatch of a dual
// interface whose callers use the vtable only, and making an inner object.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <com/no_late_binding.h>

#include <utility>

namespace plat::com {

// Late binding is not offered: no type information, no names, no Invoke.
template <class Interface>
using VtableOnly = NoLateBinding<Interface, E_NOTIMPL, E_NOTIMPL>;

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

}  // namespace plat::com
