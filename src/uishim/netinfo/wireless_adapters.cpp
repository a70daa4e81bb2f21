// The wireless flags: the WLAN API's interfaces, through "Wlanapi.dll" loaded for the call.
#include "uishim/netinfo/connection_info.h"
#include "uishim/netinfo/netinfo_support.h"

#include "shared/logging/check_ret.h"

#include <wlanapi.h>

namespace uishim {
namespace {

// Client version passed to WlanOpenHandle; the negotiated version it reports back is not used
// afterwards.
constexpr DWORD kWlanClientVersion = 2;

using netinfo::Export;
using netinfo::LibraryHandle;

}  // namespace

bool CConnectionInfo::MarkWirelessAdapters(AdapterMap& map) {
  // The library is loaded on each call and freed by LibraryHandle when the function returns, so
  // the export pointers below are valid only within this call.
  const LibraryHandle library(LoadLibraryW(u"Wlanapi.dll"));
  if (!library) {
    CheckRetFalse();
    return false;
  }
  auto* const enumInterfaces = Export<decltype(WlanEnumInterfaces)>(library, "WlanEnumInterfaces");
  auto* const openHandle = Export<decltype(WlanOpenHandle)>(library, "WlanOpenHandle");
  auto* const closeHandle = Export<decltype(WlanCloseHandle)>(library, "WlanCloseHandle");
  auto* const freeMemory = Export<decltype(WlanFreeMemory)>(library, "WlanFreeMemory");
  // All four exports are needed; if one is missing the step fails before any WLAN handle is
  // opened.
  if (enumInterfaces == nullptr || openHandle == nullptr || closeHandle == nullptr || freeMemory == nullptr) {
    CheckRetFalse();
    return false;
  }

  DWORD negotiated = 0;
  HANDLE client = nullptr;
  DWORD error = openHandle(kWlanClientVersion, nullptr, &negotiated, &client);
  if (error != ERROR_SUCCESS) {
    CheckRetWinError(error);
    return false;
  }
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  error = enumInterfaces(client, nullptr, &list);
  if (error != ERROR_SUCCESS) {
    CheckRetWinError(error);
  } else if (list != nullptr) {
    const WLAN_INTERFACE_INFO* interfaces = list->InterfaceInfo;
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
      WCHAR id[64] = {};
      // If the GUID cannot be written as text, that interface is skipped; UpperKey then brings the
      // text to the case the map keys use.
      if (StringFromGUID2(interfaces[i].InterfaceGuid, id, 64) == 0) continue;
      const auto found = map.find(netinfo::UpperKey(id));
      if (found != map.end()) found->second.wireless = true;
    }
  }
  // The list is freed even after a failed enumeration, and once the handle is open it is closed on
  // every path; the result reports only whether enumeration succeeded.
  if (list != nullptr) freeMemory(list);
  closeHandle(client, nullptr);
  return error == ERROR_SUCCESS;
}

}  // namespace uishim
