// Publishing the pipe name in the registry and withdrawing it.
#include <cstring>

#include "reputation/sdk/sharing/sq_ipc_registry_key.h"

namespace {

// Whether the key holds no value and no sub-key.
bool Empty(HKEY key) {
  DWORD subKeys = 0;
  DWORD values = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subKeys == 0 && values == 0;
}

}  // namespace

extern "C" {

int sq_ipc_pipename_publish(const sq_ipc_registry_location* location, const char* name) noexcept {
  if (name == nullptr || *name == '\0') return 0;
  const sharing::RegistryPlace place = sharing::PlaceOf(location);
  plat::UniqueKey key;
  if (RegCreateKeyExA(place.root, place.subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, place.security,
                      key.put(), nullptr) != ERROR_SUCCESS)
    return 0;
  const auto size = static_cast<DWORD>(std::strlen(name) + 1);
  return RegSetValueExA(key.get(), SQ_IPC_PIPENAME_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), size) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

// Only the value is ours: a configured location may keep other values or keys beside it,
// which stay. A key left with nothing in it goes, as it came with the name.
int sq_ipc_pipename_unpublish(const sq_ipc_registry_location* location) noexcept {
  const sharing::RegistryPlace place = sharing::PlaceOf(location);
  bool empty = false;
  {
    plat::UniqueKey key;
    if (RegOpenKeyExA(place.root, place.subkey, 0, KEY_READ | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return 0;
    if (RegDeleteValueA(key.get(), SQ_IPC_PIPENAME_VALUE) != ERROR_SUCCESS) return 0;
    empty = Empty(key.get());
  }
  if (!empty) return 1;
  return RegDeleteKeyA(place.root, place.subkey) == ERROR_SUCCESS ? 1 : 0;
}

}  // extern "C"
