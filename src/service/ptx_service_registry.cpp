/*
 * Writes and deletes the registry entries shared by installation and removal, all under
 * HKEY_LOCAL_MACHINE in the 64-bit view; each function returns the Win32 code of its first failing
 * call.
 */
#include "service/ptx_service_registry.h"

#include "service/ptx_service_install.h"

#include <hvsvchost/hvsvchost.h>

#include <string>

namespace {

constexpr WCHAR kSafeBootKey[] = u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\HvPTXSvc";

DWORD SetText(LPCWSTR subKey, LPCWSTR name, LPCWSTR text) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  const std::u16string value(text);
  // The size counts the terminator, as REG_SZ data should: "Service" has 7 characters, so 16
  // bytes.
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

}  // namespace

DWORD SetHostRegistration(LPCWSTR text) {
  const std::u16string group = std::u16string(hvsvchost::kHostKey) + u"\\" + hvsvchost::kCoreGroup;
  return SetText(group.c_str(), kPtxServiceName, text);
}

// A null value name writes the key's default value.
DWORD WriteSafeBootEntry() { return SetText(kSafeBootKey, nullptr, u"Service"); }

DWORD DeleteSafeBootEntry() {
  return static_cast<DWORD>(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSafeBootKey, KEY_WOW64_64KEY, 0));
}
