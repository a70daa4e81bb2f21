#include <netfw/registration.h>

#include <string>

namespace plat::netfw {
namespace {

constexpr char16_t kPolicy2Class[] = u"{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}";
constexpr char16_t kManagerClass[] = u"{304CE942-6E39-40D8-943A-B913C40C9CD4}";
constexpr char16_t kProductClass[] = u"{9D745ED8-C514-4D1D-BF42-751FED2D5AC7}";
constexpr char16_t kProductsClass[] = u"{CC19079B-8272-4D73-BB70-CDB533527B61}";

// Creates the key if it is absent, sets one value and closes the key again, returning the status
// of whichever call failed first.
DWORD SetValue(std::u16string_view path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  const std::u16string text(path);
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

DWORD SetText(std::u16string_view path, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  const std::u16string value(text);
  // The size counts the terminating null, e.g. "Both" takes (4 + 1) * 2 = 10 bytes.
  return SetValue(path, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// A class of the library: its key, its in-process server and its ProgID.
DWORD RegisterServerClass(std::u16string_view clsid, std::u16string_view progId, std::u16string_view server) {
  const std::u16string key = u"CLSID\\" + std::u16string(clsid);
  // The initializer list is built before the loop starts, so all six writes happen before any
  // status is checked; the first failure in list order is returned.
  for (const DWORD status :
       {SetText(key, nullptr, progId), SetText(key + u"\\InprocServer32", nullptr, server, REG_EXPAND_SZ),
        SetText(key + u"\\InprocServer32", u"ThreadingModel", u"Both"), SetText(key + u"\\ProgID", nullptr, progId),
        SetText(progId, nullptr, progId), SetText(std::u16string(progId) + u"\\CLSID", nullptr, clsid)})
    if (status != ERROR_SUCCESS) return status;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD RegisterFirewallClasses(std::u16string_view server) {
  if (const DWORD status = RegisterServerClass(kPolicy2Class, u"HNetCfg.FwPolicy2", server); status != ERROR_SUCCESS)
    return status;
  if (const DWORD status = RegisterServerClass(kManagerClass, u"HNetCfg.FwMgr", server); status != ERROR_SUCCESS)
    return status;
  if (const DWORD status = RegisterServerClass(kProductClass, u"HNetCfg.FwProduct", server); status != ERROR_SUCCESS)
    return status;
  if (const DWORD status = RegisterServerClass(kProductsClass, u"HNetCfg.FwProducts", server); status != ERROR_SUCCESS)
    return status;
  // The policy may be created elevated: the elevation moniker runs it in a surrogate.
  const std::u16string policy2 = u"CLSID\\" + std::u16string(kPolicy2Class);
  const DWORD enabled = 1;
  // As above, all three values are written before any status is looked at.
  for (const DWORD status : {SetText(policy2, u"AppID", kPolicy2Class),
                             SetValue(policy2 + u"\\Elevation", u"Enabled", REG_DWORD, &enabled, sizeof enabled),
                             SetText(u"AppID\\" + std::u16string(kPolicy2Class), u"DllSurrogate", u"")})
    if (status != ERROR_SUCCESS) return status;
  return ERROR_SUCCESS;
}

}  // namespace plat::netfw
