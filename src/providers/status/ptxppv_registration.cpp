// Registering the provider with the suite's lightweight API, and unregistering it.
#include "providers/status/protection_problem.h"
#include "providers/status/ptxppv_impl.h"

#include "idl/ptx_shim.h"
#include "shared/logging/logging.h"

namespace providers {
HRESULT CHvPTXPPvImpl::DllRegisterServer(HMODULE module) {
  constexpr char16_t kFunction[] = u"CHvPTXPPvImpl::DllRegisterServer";
  if (module == nullptr) {
    ETW_LOG(4, kProviderLog, kFunction, u"DllRegisterServer failed with error 0x%x", ERROR_INVALID_PARAMETER);
    return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  }
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // GetModuleFileNameW returns MAX_PATH when the path is cut short, so that length counts as
  // ERROR_INSUFFICIENT_BUFFER.
  if (length == 0 || length >= MAX_PATH) {
    const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    ETW_LOG(4, kProviderLog, kFunction, u"GetModuleFileName failed with error 0x%x", error);
    return HRESULT_FROM_WIN32(error);
  }
  // The entry carries the address of the protection-type id and is handed over as a pointer; it
  // lives until the call below returns.
  const ProtectionTypeEntry entry;
  HRESULT hr = S_OK;
  {
    // The wrapper's lock is held only for the call; the logging below runs outside it.
    CHvLockGuard guard(&m_lightWeightApi);
    hr = m_lightWeightApi.RegisterProtectionProvider(kProviderName, path, &CLSID_FirewallSettings, 1, entry.Data());
  }
  // Any answer other than S_OK, S_FALSE included, is logged and returned.
  if (hr != S_OK) ETW_LOG(4, kProviderLog, kFunction, u"Register protection provider failed with error 0x%x", hr);
  return hr;
}

HRESULT CHvPTXPPvImpl::DllUnregisterServer() {
  HRESULT hr = S_OK;
  {
    CHvLockGuard guard(&m_lightWeightApi);
    hr = m_lightWeightApi.UnregisterProtectionProvider(kProviderName);
  }
  if (hr != S_OK) {
    ETW_LOG(4, kProviderLog, u"CHvPTXPPvImpl::DllUnregisterServer", u"UnRegister protection provider failed with error code 0x%x",
            hr);
  }
  return S_OK;
}

}  // namespace providers
