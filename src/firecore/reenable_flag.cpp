// The "Reenable" flag: the minutes of a pending temporary switch-off of the product's
// firewall, kept enciphered so that it survives a restart of the service.
#include "firecore/os_firewall.h"
#include "firecore/os_firewall_log.h"
#include "shared/logging/logging.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/reg_key.h"
#include "shared/registry/registry_value.h"

#include <comdef.h>

namespace {

constexpr char16_t kReenableValue[] = u"Reenable";

// The system's text for a Win32 error code.
std::u16string SystemText(DWORD error) { return _com_error(HRESULT_FROM_WIN32(error)).ErrorMessage(); }

}  // namespace

void SetReenableRegistryFlag(bool set, LONG minutes) {
  if (set) {
    // The LONG's raw bytes are written with the enciphered flag, so CheckReenableRegistryFlag
    // reads them back with the same flag and size.
    const DWORD result = WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kReenableValue, REG_BINARY, &minutes,
                                            sizeof minutes, kRegValueEnciphered);
    if (result != ERROR_SUCCESS)
      ETW_LOG(4, kOsFirewallLogFile, u"SetReenableRegistryFlag",
              u"Failed to write Reenable flag to registry: win32 error = %d %s", result, SystemText(result));
    return;
  }
  Fennrock::CRegKey key;
  LONG result = key.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_SET_VALUE);
  // The delete runs only if the key opened. ERROR_FILE_NOT_FOUND from either step counts as
  // nothing to delete and is not logged.
  if (result == ERROR_SUCCESS) result = key.DeleteValue(kReenableValue);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
    ETW_LOG(4, kOsFirewallLogFile, u"SetReenableRegistryFlag",
            u"Failed to delete Reenable flag from registry: win32 error = %d %s", result, SystemText(result));
}

bool CheckReenableRegistryFlag(bool force) {
  LONG minutes = 0;
  DWORD type = REG_BINARY;
  DWORD size = sizeof minutes;
  const DWORD result = ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kReenableValue, &type, &minutes, &size,
                                         kRegValueEnciphered);
  // A failed read, another type or a size other than a LONG's counts as no flag and leaves the
  // value in place.
  if (result != ERROR_SUCCESS || type != REG_BINARY || size != sizeof minutes) return false;
  // A count of zero or less answers false unless `force` is set. For example, -5 with force still
  // clears the flag and answers true.
  if (minutes <= 0 && !force) return false;
  // A true answer always asks for the value's deletion first, so a later call finds no flag.
  SetReenableRegistryFlag(false, 0);
  return true;
}
