// What the stand-in's objects share: the IDispatch of their dual interfaces, the calls
// tests make fail, property getters and the making of inner objects.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <com/stand_in_objects.h>
#include <netfw.h>
#include <netfw/state.h>

#include <string>
#include <string_view>

namespace plat::netfw {

// The product calls the firewall's vtables only; late binding is not offered.
using ::plat::com::VtableOnly;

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

using ::plat::com::NewObject;

}  // namespace plat::netfw
