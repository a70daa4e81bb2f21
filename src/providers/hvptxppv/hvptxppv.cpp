// HvPtxPPv: the firewall's provider for the suite's status framework, a library the
// framework loads into its own process. Four exports by name, no class factory.
#include "providers/status/ptxppv_impl.h"

#include "shared/logging/logging.h"
#include "shared/suite/lightweight_api.h"

#include <objbase.h>

namespace {

HMODULE g_module = nullptr;
// Declared before the provider that uses it, so it goes after it.
CHvLightWeightAPIWrapper g_lightWeightApi;
providers::CHvPTXPPvImpl g_provider(g_lightWeightApi);

}  // namespace

// Keeps the module handle on process attach; TRUE for every reason.
STDAPI_(BOOL) DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    ETWLogging::SetLogIdentity(nullptr, u"PTX", instance, nullptr, 0);
  }
  return TRUE;
}

STDAPI DllRegisterServer() { return g_provider.DllRegisterServer(g_module); }

STDAPI DllUnregisterServer() { return g_provider.DllUnregisterServer(); }

STDAPI QueryProtectionStatus(LPCWSTR protectionTypeId, DWORD* problems, DWORD* count) {
  return g_provider.QueryProtectionStatus(protectionTypeId, problems, count);
}

STDAPI ResolveProtectionProblem(LPCWSTR protectionTypeId, DWORD problemId) {
  return g_provider.ResolveProtectionProblem(protectionTypeId, problemId);
}
