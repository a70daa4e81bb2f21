// CPtxPPModule: the module of PtxPP. Its registrar script 101 enters the AppID; each class
// of the object map enters itself through script 102. Registration runs in the system's
// default locale and gives the calling thread its own locale back. The module keeps its
// own handle and a lock; when the lock cannot be made, the library refuses to attach.
#pragma once

#include "shared/util/locked_dll_module.h"

namespace providers {

inline constexpr WCHAR kPtxPPAppId[] = u"{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}";

class CPtxPPModule : public Fennrock::CLockedDllModuleT<CPtxPPModule> {
 public:
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}")

  // The AppID, then each class's entries and categories, the first failure stopping;
  // unregistration in the reverse order.
  HRESULT Register();
  HRESULT Unregister();
};

}  // namespace providers
