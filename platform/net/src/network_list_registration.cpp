/*
 * Registers two COM classes under HKEY_CLASSES_ROOT. Each class key gets a display name as its
 * default value, and an InprocServer32 subkey gets the given server path as REG_EXPAND_SZ with
 * ThreadingModel "Both". The connection manager also gets an AppID, and its AppID key names the
 * LocalService "Netman". Each value is written through its own open, set and close of the key.
 */
#include <net/network_list_registration.h>

#include <windows.h>

#include <string>

namespace plat::net {
namespace {

// A null name sets the key's default value. The data size counts the terminating null, and the key
// is closed whether or not the set succeeded.
DWORD SetText(const std::u16string& path, const char16_t* name, std::u16string_view text, DWORD type) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  const std::u16string value(text);
  status = RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

}  // namespace

DWORD RegisterNetworkListManager(std::u16string_view server) {
  const std::u16string key = u"CLSID\\{DCB00C01-570F-4A9B-8D69-199FDBA5723B}";
  // All calls in the initializer list run before the loop, so every value is attempted even after
  // a failure; the first failing status is the one returned.
  for (const DWORD status : {SetText(key, nullptr, u"Network List Manager", REG_SZ),
                             SetText(key + u"\\InprocServer32", nullptr, server, REG_EXPAND_SZ),
                             SetText(key + u"\\InprocServer32", u"ThreadingModel", u"Both", REG_SZ)})
    if (status != ERROR_SUCCESS) return status;
  return ERROR_SUCCESS;
}

DWORD RegisterConnectionManager(std::u16string_view server) {
  const std::u16string key = u"CLSID\\{BA126AD1-2166-11D1-B1D0-00805FC1270E}";
  const std::u16string appId = u"{27AF75ED-20D9-11D1-B1CE-00805FC1270E}";
  for (const DWORD status : {SetText(key, nullptr, u"Network Connection Manager Class", REG_SZ),
                             SetText(key, u"AppID", appId, REG_SZ),
                             SetText(key + u"\\InprocServer32", nullptr, server, REG_EXPAND_SZ),
                             SetText(key + u"\\InprocServer32", u"ThreadingModel", u"Both", REG_SZ),
                             SetText(u"AppID\\" + appId, u"LocalService", u"Netman", REG_SZ)})
    if (status != ERROR_SUCCESS) return status;
  return ERROR_SUCCESS;
}

}  // namespace plat::net
