/*
 * Registers the platform's own system modules the first time a module lookup needs them. kernel32
 * is registered here with a table that maps export names to function addresses in this process.
 * advapi32, dnsapi, wtsapi32 and the HTML Help viewer follow through their own registration calls.
 */
#include "modules/system_modules.h"

#include <win32/modules/module.h>
#include <win32/kernel/toolhelp.h>
#include <win32/system/sysinfo.h>

#include <mutex>

namespace plat::detail {

void EnsurePlatformModules() {
  static std::once_flag once;
  // call_once runs the lambda a single time; concurrent callers wait until it finishes, and if it
  // throws, a later call runs it again.
  std::call_once(once, [] {
    RegisterSystemModule(u"C:\\Windows\\System32\\kernel32.dll",
                         {{"IsWow64Process", reinterpret_cast<void*>(&IsWow64Process)},
                          {"CreateToolhelp32Snapshot", reinterpret_cast<void*>(&CreateToolhelp32Snapshot)},
                          {"Process32FirstW", reinterpret_cast<void*>(&Process32FirstW)},
                          {"Process32NextW", reinterpret_cast<void*>(&Process32NextW)},
                          {"Module32FirstW", reinterpret_cast<void*>(&Module32FirstW)},
                          {"Module32NextW", reinterpret_cast<void*>(&Module32NextW)},
                          {"Wow64DisableWow64FsRedirection", reinterpret_cast<void*>(&Wow64DisableWow64FsRedirection)},
                          {"Wow64RevertWow64FsRedirection", reinterpret_cast<void*>(&Wow64RevertWow64FsRedirection)}});
    RegisterAdvapi32();
    RegisterDnsapi();
    RegisterWtsapi32();
    RegisterHtmlHelp();
  });
}

}  // namespace plat::detail
