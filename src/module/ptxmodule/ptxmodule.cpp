// PtxModule: the module host's plug-in. Four exports by name: the static table of eight
// module functions, its release (nothing to do), and the module interface's version.
#include "module/framework/module_functions.h"
#include "shared/logging/logging.h"

#include <objbase.h>

// The library's entry point: process attach binds the logging identity.
STDAPI_(BOOL) DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ETWLogging::SetLogIdentity(nullptr, u"PtxModule", static_cast<HMODULE>(instance), nullptr, 0);
  return TRUE;
}

EXTERN_C const Tavin::ModuleFunctions* CreateObject() { return Tavin::GetModuleFunctions(); }

EXTERN_C void ReleaseObject() {}

EXTERN_C DWORD GetVersionNum() { return Tavin::kModuleVersionNumber; }

EXTERN_C const char* GetVersionStr() { return Tavin::kModuleVersionText; }
