// A library that registers itself by adding its file name and ";" to HKLM
// "SOFTWARE\Halvex\SetupProbe" "Order", so that a test sees the order of registrations.
#include <windows.h>

#include <string>

extern "C" HRESULT DllRegisterServer() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self);
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  const std::u16string file(path);
  WCHAR order[1024] = {};
  DWORD bytes = sizeof(order);
  RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\SetupProbe", u"Order", RRF_RT_REG_SZ, nullptr, order, &bytes);
  const std::u16string text = std::u16string(order) + file.substr(file.find_last_of(u'\\') + 1) + u";";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\SetupProbe", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  RegSetValueExW(key, u"Order", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
  return S_OK;
}
