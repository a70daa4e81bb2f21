#include "stand_in.h"

namespace plat::netfw {

HRESULT Injected(std::u16string_view call, std::u16string_view argument) {
  // A call with no stored failure yields S_OK, so callers only test FAILED on the result.
  return Fault(call, argument).value_or(S_OK);
}

HRESULT GetText(const char16_t* call, std::u16string_view item, std::u16string_view value, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const HRESULT hr = Injected(call, item);
  if (FAILED(hr)) return hr;
  *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetFlag(const char16_t* call, std::u16string_view item, bool value, VARIANT_BOOL* out) {
  if (out == nullptr) return E_POINTER;
  const HRESULT hr = Injected(call, item);
  if (FAILED(hr)) return hr;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace plat::netfw
