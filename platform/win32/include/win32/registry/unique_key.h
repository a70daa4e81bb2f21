// The owner of one open registry key (see win32/base/unique_owner.h): closed when it goes.
#pragma once

#include <win32/base/unique_owner.h>
#include <winerror.h>
#include <winreg.h>

namespace plat {

struct RegistryKeyTraits {
  using Value = HKEY;
  static HKEY Invalid() { return nullptr; }
  static bool Holds(HKEY key) { return key != nullptr; }
  static bool Close(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
};

using UniqueKey = UniqueOwner<RegistryKeyTraits>;

}  // namespace plat
