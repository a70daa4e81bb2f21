#include "modules/system_modules.h"

#include <win32/modules/module.h>
#include <win32/system/sysinfo.h>

#include <mutex>

namespace plat::detail {

void EnsurePlatformModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSystemModule(u"C:\\Windows\\System32\\kernel32.dll",
                         {{"IsWow64Process", reinterpret_cast<void*>(&IsWow64Process)},
                          {"Wow64DisableWow64FsRedirection", reinterpret_cast<void*>(&Wow64DisableWow64FsRedirection)},
                          {"Wow64RevertWow64FsRedirection", reinterpret_cast<void*>(&Wow64RevertWow64FsRedirection)}});
    RegisterAdvapi32();
    RegisterDnsapi();
  });
}

}  // namespace plat::detail
