// CFwCShimModule: the module of PtxShm. Its registrar scripts enter the AppID (REGISTRY
// 101) and each class of the object map (FirewallSettings 102); the type library
// FwCShimLib is registered after them. Registration runs in the system's default locale
// and gives the calling thread its own locale back.
#pragma once

#include "idl/ptx_shim.h"
#include "shared/util/locked_dll_module.h"

class CFwCShimModule : public Fennrock::CLockedDllModuleT<CFwCShimModule> {
 public:
  DECLARE_LIBID(LIBID_FwCShimLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{40F88903-59B6-4006-8D8B-08AAD0E1A6D7}")

  HRESULT Register() {
    const Fennrock::SystemLocaleScope locale;
    return RegisterServer(TRUE);
  }
  HRESULT Unregister() {
    const Fennrock::SystemLocaleScope locale;
    return UnregisterServer(TRUE);
  }
};
