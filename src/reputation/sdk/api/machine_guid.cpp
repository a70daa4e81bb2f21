/*
 * Reads the machine GUID from the registry's 64-bit view, and the status tells whether the key
 * opened and whether the value could be read.
 */
#include "reputation/sdk/api/machine_guid.h"

#include <windows.h>
#include <winreg.h>

namespace sqsdk {

MachineGuid ReadMachineGuid() {
  HKEY key = nullptr;
  // A key that will not open gives the default object: status kKeyUnavailable, empty text.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return MachineGuid{};

  MachineGuid guid{MachineGuid::Status::kValueUnavailable, {}};
  char buffer[256] = {};
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  // Only string types count, and a value larger than the 256-byte buffer fails the query, so the
  // status stays kValueUnavailable.
  if (RegQueryValueExA(key, "MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    guid.status = MachineGuid::Status::kFound;
    // The size read counts the terminator; a value stored without one keeps every byte.
    guid.text.assign(buffer, size > 0 && buffer[size - 1] == '\0' ? size - 1 : size);
  }
  RegCloseKey(key);
  return guid;
}

}  // namespace sqsdk
