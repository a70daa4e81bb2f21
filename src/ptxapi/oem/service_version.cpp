/*
 * Decides whether the installed service is at least as new as a given module. It compares the
 * four-part file versions of that module and of PTXSvc.dll in the folder named by the registry's
 * "Install Dir". A version or path that cannot be read gives kUnreadable with a level-4 log line.
 */
#include "ptxapi/oem/service_version.h"

#include "shared/logging/logging.h"
#include "shared/os/module_version.h"
#include "shared/registry/reg_key.h"

#include <optional>
#include <string>
#include <tuple>

namespace {

constexpr WCHAR kVersionCheckLog[] = u"HvPersonalFirewallEx";
constexpr WCHAR kVersionCheckFunction[] = u"CheckServiceVersion";

struct FileVersion {
  WORD major, minor, build, revision;
  auto Key() const { return std::tie(major, minor, build, revision); }
};

std::optional<FileVersion> ReadFileVersion(LPCWSTR path) {
  CModuleVersion version;
  if (!version.Load(path)) return std::nullopt;
  const VS_FIXEDFILEINFO& info = version.GetFixedInfo();
  // For example, a dwFileVersionMS of 0x00050002 gives major 5, minor 2.
  return FileVersion{HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
                     LOWORD(info.dwFileVersionLS)};
}

}  // namespace

ServiceVersionCheck CheckServiceVersion(HMODULE module) {
  WCHAR modulePath[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, modulePath, MAX_PATH);
  // A length of MAX_PATH means the path was cut off, so it counts as unreadable, like a length of
  // 0.
  const auto own = length > 0 && length < MAX_PATH ? ReadFileVersion(modulePath) : std::nullopt;
  if (!own) {
    ETW_LOG(4, kVersionCheckLog, kVersionCheckFunction, u"Failed to get version number of current module.");
    return ServiceVersionCheck::kUnreadable;
  }
  ETW_LOG(3, kVersionCheckLog, kVersionCheckFunction, u"Current module (%s) version: %d.%d.%d.%d", modulePath, own->major, own->minor,
          own->build, own->revision);

  Fennrock::CRegKey key;
  WCHAR folder[MAX_PATH] = {};
  ULONG chars = MAX_PATH;
  LONG error = key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", KEY_READ);
  if (error == ERROR_SUCCESS) error = key.QueryStringValue(u"Install Dir", folder, &chars);
  if (error != ERROR_SUCCESS) {
    ETW_LOG(4, kVersionCheckLog, kVersionCheckFunction, u"Failed to read install location from registry, win32 error code: %d", error);
    return ServiceVersionCheck::kUnreadable;
  }
  std::u16string servicePath(folder);
  if (!servicePath.empty() && servicePath.back() != u'\\') servicePath += u'\\';
  servicePath += u"PTXSvc.dll";
  const auto service = ReadFileVersion(servicePath.c_str());
  if (!service) {
    ETW_LOG(4, kVersionCheckLog, kVersionCheckFunction, u"Failed to get version number of service.");
    return ServiceVersionCheck::kUnreadable;
  }
  ETW_LOG(3, kVersionCheckLog, kVersionCheckFunction, u"Service version: %d.%d.%d.%d", service->major, service->minor, service->build,
          service->revision);
  // Equal versions count as current.
  return service->Key() >= own->Key() ? ServiceVersionCheck::kCurrent : ServiceVersionCheck::kOlder;
}
