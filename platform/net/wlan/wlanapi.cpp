// The stand-in "wlanapi.dll": client handles and the machine's wireless interfaces, the
// adapters that the machine's network state marks wireless, read when they are listed.
#include <wlanapi.h>

#include <net/machine_network.h>
#include <win32/kernel/local_memory.h>
#include <win32/text/codepage.h>
#include <winerror.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace {

// g_lock guards both g_clients and g_nextClient, and every function that reads or changes them
// holds it.
std::mutex g_lock;
std::set<std::uintptr_t> g_clients;
// Handles are plain numbers, not pointers. Each open adds 4 to the next value, so handles handed
// out in a process stay distinct and a closed one is not issued again.
std::uintptr_t g_nextClient = 0x5710;

bool IsClient(HANDLE client) {
  std::lock_guard guard(g_lock);
  return g_clients.contains(reinterpret_cast<std::uintptr_t>(client));
}

}  // namespace

// Only versions 1.0 and 2.0 are accepted, and the negotiated version is exactly the one the caller
// asked for.
DWORD WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion, PHANDLE client) {
  if (reserved != nullptr || negotiatedVersion == nullptr || client == nullptr ||
      (clientVersion != WLAN_API_VERSION_1_0 && clientVersion != WLAN_API_VERSION_2_0))
    return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(g_lock);
  const std::uintptr_t handle = g_nextClient;
  g_nextClient += 4;
  g_clients.insert(handle);
  *negotiatedVersion = clientVersion;
  *client = reinterpret_cast<HANDLE>(handle);
  return ERROR_SUCCESS;
}

DWORD WlanCloseHandle(HANDLE client, PVOID reserved) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(g_lock);
  // erase returns 1 only for an open handle, so closing twice or closing an unknown value gives
  // ERROR_INVALID_HANDLE.
  return g_clients.erase(reinterpret_cast<std::uintptr_t>(client)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD WlanEnumInterfaces(HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list) {
  if (reserved != nullptr || list == nullptr) return ERROR_INVALID_PARAMETER;
  if (!IsClient(client)) return ERROR_INVALID_HANDLE;
  std::vector<WLAN_INTERFACE_INFO> interfaces;
  // The machine network is read on every call, so the list follows its current state. Adapters
  // that are not wireless, or whose name yields no GUID, are left out, and each adapter listed
  // reports connected.
  for (const auto& adapter : plat::net::ReadMachineNetwork().adapters) {
    WLAN_INTERFACE_INFO info{};
    if (!adapter.wireless || !plat::net::AdapterGuid(adapter.name, info.InterfaceGuid)) continue;
    // The description is cut to WLAN_MAX_NAME_LENGTH - 1 characters so the zeroed last character
    // stays as the terminator. Each byte is widened on its own.
    const std::size_t length = std::min<std::size_t>(adapter.description.size(), WLAN_MAX_NAME_LENGTH - 1);
    for (std::size_t i = 0; i < length; ++i) info.strInterfaceDescription[i] = plat::AnsiToWideChar(adapter.description[i]);
    info.isState = wlan_interface_state_connected;
    interfaces.push_back(info);
  }
  // Room for at least one entry is allocated even when the list is empty.
  const std::size_t bytes =
      sizeof(WLAN_INTERFACE_INFO_LIST) + std::max<std::size_t>(interfaces.size(), 1) * sizeof(WLAN_INTERFACE_INFO);
  // LPTR returns zeroed memory. WlanFreeMemory releases the block with LocalFree, which matches
  // this LocalAlloc.
  auto* block = static_cast<PWLAN_INTERFACE_INFO_LIST>(LocalAlloc(LPTR, bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  block->dwNumberOfItems = static_cast<DWORD>(interfaces.size());
  if (!interfaces.empty())  // an empty vector may hold no block at all
    std::memcpy(reinterpret_cast<BYTE*>(block) + offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo),
                interfaces.data(), interfaces.size() * sizeof(WLAN_INTERFACE_INFO));
  *list = block;
  return ERROR_SUCCESS;
}

void WlanFreeMemory(PVOID memory) { LocalFree(memory); }
