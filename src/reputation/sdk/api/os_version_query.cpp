#include <windows.h>

#include "reputation/sdk/api/os_version.h"

namespace drel {

std::optional<OsVersionFacts> QueryOsVersion() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  OsVersionFacts facts;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    // The extended record is refused on very old systems: ask for the plain one.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return std::nullopt;
    facts.extended = false;
  }
  facts.platform = info.dwPlatformId;
  facts.major = info.dwMajorVersion;
  facts.minor = info.dwMinorVersion;
  facts.servicePack = plat::WideToMultiByte(info.szCSDVersion);
  facts.productType = info.wProductType;
  return facts;
}

}  // namespace drel
