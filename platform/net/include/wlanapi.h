// The WLAN API of the system library "wlanapi.dll": a client handle and the list of the
// machine's wireless interfaces. Callers load the library and look the calls up by name;
// the stand-in (wlan/wlanapi.cpp) lists the adapters that the machine's network state
// (net/machine_network.h) marks wireless.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

#define WLAN_API_VERSION_1_0 0x00000001
#define WLAN_API_VERSION_2_0 0x00000002
#define WLAN_MAX_NAME_LENGTH 256

enum WLAN_INTERFACE_STATE : int {
  wlan_interface_state_not_ready = 0,
  wlan_interface_state_connected = 1,
  wlan_interface_state_disconnected = 4,
};

struct WLAN_INTERFACE_INFO {
  GUID InterfaceGuid;
  WCHAR strInterfaceDescription[WLAN_MAX_NAME_LENGTH];
  WLAN_INTERFACE_STATE isState;
};

// dwNumberOfItems entries follow the head.
struct WLAN_INTERFACE_INFO_LIST {
  DWORD dwNumberOfItems;
  DWORD dwIndex;
  WLAN_INTERFACE_INFO InterfaceInfo[1];
};
using PWLAN_INTERFACE_INFO_LIST = WLAN_INTERFACE_INFO_LIST*;

extern "C" {
// A client handle for API version `clientVersion` (1 or 2): ERROR_INVALID_PARAMETER for
// another version, a reserved pointer or a null out-pointer.
DWORD WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion, PHANDLE client);
// ERROR_INVALID_HANDLE for a handle WlanOpenHandle did not give (or already closed).
DWORD WlanCloseHandle(HANDLE client, PVOID reserved);
// The wireless interfaces, in one block the caller frees with WlanFreeMemory.
DWORD WlanEnumInterfaces(HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list);
void WlanFreeMemory(PVOID memory);
}
