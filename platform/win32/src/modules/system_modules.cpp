#include "modules/system_modules.h"

#include <win32/modules/module.h>
#include <win32/system/sysinfo.h>

#include <mutex>

namespace plat::detail {

void EnsurePlatformModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSystemModule(u"C:\\Windows\\System32\\kernel32.dll",
                         {{"IsWow64Process", reinterpret_cast<void*>(&IsWow64Process)}});
    RegisterAdvapi32();
    RegisterDnsapi();
  });
}

}  // namespace plat::detail
