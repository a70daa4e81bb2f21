// Switching the firewall on (also as the protection provider's action), restoring the
// defaults, and what the settings files and the OEM settings say.
#include "uishim/facade/firewall_settings.h"

#include "shared/logging/logging.h"

#include <shlobj.h>
#include <surrogate/surrogate.h>

#include <string>

namespace uishim {
namespace {

// The application object: through the suite's surrogate on Windows 6.0 and later,
// directly before.
HRESULT CreateApplication(ATL::CComPtr<IHvApp2>& app) {
  // If GetVersionExW fails, the version counts as below 6 and the application object is created
  // directly with CLSCTX_ALL.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  const bool surrogate = GetVersionExW(&version) && version.dwMajorVersion >= 6;
  if (!surrogate) return app.CoCreateInstance(CLSID_HvPersonalFirewallApp, nullptr, CLSCTX_ALL);
  ETW_LOG(3, kLog, u"CFirewallSettings::EnableFirewall", u"trying to enable firewall service using vesc surrogate");
  ATL::CComPtr<IHvSurrogateHelper> helper;
  HRESULT hr = helper.CoCreateInstance(CLSID_CoHvSurrogateHelper, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUnknown> object;
  // The surrogate is looked up by this process's id. A successful call that hands back no object
  // becomes E_NOINTERFACE, so the caller never sees S_OK with a null pointer.
  hr = helper->GetSurrogate(GetCurrentProcessId(), &object);
  if (FAILED(hr)) return hr;
  if (object == nullptr) return E_NOINTERFACE;
  ATL::CComPtr<IHvSurrogate> elevated;
  hr = object.QueryInterface(&elevated);
  if (FAILED(hr)) return hr;
  // The instance is asked for IID_IHvApp2 and written straight into app's pointer slot. As with
  // the surrogate, success with a null result is turned into E_NOINTERFACE.
  hr = elevated->CreateInstance(CLSID_HvPersonalFirewallApp, IID_IHvApp2, reinterpret_cast<void**>(&app));
  if (SUCCEEDED(hr) && app == nullptr) hr = E_NOINTERFACE;
  return hr;
}

// The last-write time of a settings file (zero when it cannot be read).
ULONGLONG LastWrite(int folder) {
  // LastWrite answers 0 for a missing folder or an unreadable file. IsResetToDefaults therefore
  // sees two unreadable files as equal.
  WCHAR base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, 0, base))) return 0;
  const std::u16string path = std::u16string(base) + u"\\Halvex\\PTX\\Ptx.dat";
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The two FILETIME halves are joined into one 64-bit value: high 1 and low 2 give 0x100000002.
  return static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

HRESULT CFirewallSettings::EnableFirewall(const VARIANT& enable, LONG* hrHv) {
  ATL::CComVariant value(enable);
  const HRESULT hr = SetConfigValue(HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFW_ENABLE_SETTING_ENABLE_FIREWALL, &value, hrHv);
  // The fallback runs only when the call failed with hrHv equal to HVERROR_SERVICE_NOT_RUNNING. A
  // success, or any other failure, is returned unchanged.
  if (!HvApiCallFailed(hr, *hrHv) || *hrHv != HVERROR_SERVICE_NOT_RUNNING) return hr;
  // The service does not run: the application object starts it.
  ATL::CComPtr<IHvApp2> app;
  const HRESULT created = CreateApplication(app);
  // If the application object cannot be made, its HRESULT is returned and *hrHv still holds
  // HVERROR_SERVICE_NOT_RUNNING.
  if (FAILED(created)) return created;
  ATL::CComVariant flag;
  // Any VT_BOOL other than 0 counts as on. Other types go through VariantChangeType: VT_I4 5
  // becomes VARIANT_TRUE and so on. A text that does not convert gives Enable(0).
  const bool on = (enable.vt == VT_BOOL && enable.boolVal != 0) ||
                  (SUCCEEDED(VariantChangeType(&flag, &enable, 0, VT_BOOL)) && flag.boolVal == VARIANT_TRUE);
  return app->Enable(on ? 1 : 0, hrHv);
}

STDMETHODIMP CFirewallSettings::TakeAction(LPWSTR, ULONG dwProblemID, ULONG dwActionID) {
  ETW_LOG(3, kLog, u"CFirewallSettings::TakeAction", u"TakeAction: dwProblemID=%u", dwProblemID);
  // Any other problem and action pair is answered with S_OK and nothing is done.
  if (dwActionID != PTX_ACTION_ENABLE_FIREWALL || dwProblemID != PTX_PROBLEM_FIREWALL_DISABLED) return S_OK;
  LONG hrHv = 0;
  const HRESULT hr = EnableFirewall(ATL::CComVariant(true), &hrHv);
  // The caller sees only E_FAIL. The underlying hr and hrHv codes appear only in the log.
  if (!HvApiCallFailed(hr, hrHv)) return S_OK;
  ETW_LOG(4, kLog, u"CFirewallSettings::TakeAction", u"TakeAction: failed to enalbefirewall. hr=0x%x, hrHvRet=0x%x",
          hr, hrHv);
  return E_FAIL;
}

STDMETHODIMP CFirewallSettings::ResetToDefaults(LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ETW_LOG(3, kLog, u"CFirewallSettings::ResetToDefaults", u"Reset to default");
  ATL::CComVariant restore(true);
  const HRESULT hr =
      SetConfigValue(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_RESTORE_DEFAULTS, &restore, plResult);
  // On failure, *plResult keeps the code SetConfigValue wrote, and the caches are left as they
  // are.
  if (HvApiCallFailed(hr, *plResult)) return hr;
  // Each cache is emptied under its list's lock: a list may be being rebuilt meanwhile.
  for (const ShimList list : {ShimList::Programs, ShimList::IPAddresses, ShimList::SystemServices,
                              ShimList::IntrusionDetection, ShimList::IPReputation}) {
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> guard(ListLock(list));
    // Clear also drops the cached collection. Until a list is fetched again, old row ids report
    // kRowNotCached and AddSystemService reports kServiceListNotFetched.
    Cache(list).Clear();
  }
  *plResult = 0;
  return S_OK;
}

STDMETHODIMP CFirewallSettings::IsResetToDefaults(VARIANT_BOOL* pbIsDefault) {
  if (pbIsDefault == nullptr) return E_POINTER;
  *pbIsDefault = LastWrite(CSIDL_PROGRAM_FILES) == LastWrite(CSIDL_COMMON_APPDATA) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CFirewallSettings::IsRemotePortVisible(VARIANT_BOOL* pbIsVisible) {
  if (pbIsVisible == nullptr) return E_POINTER;
  ATL::CComVariant value;
  LONG hrHv = 0;
  const HRESULT hr = GetConfigValue(HVFWCONFIG_OEM_SETTINGS, HVFW_OEM_SHOWOUTBOUNDSYSTEMPORTS, &value, &hrHv);
  // On failure the method still returns S_OK and leaves *pbIsVisible as the caller set it. The
  // failure shows only in the log.
  if (HvApiCallFailed(hr, hrHv)) {
    ETW_LOG(4, kLog, u"CFirewallSettings::IsRemotePortVisible",
            u"Error getting HVFW_OEM_SHOWOUTBOUNDSYSTEMPORTS, hr=0x%x, hrHv=0x%x", hr, hrHv);
    return S_OK;
  }
  ATL::CComVariant flag;
  *pbIsVisible = SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) ? flag.boolVal : VARIANT_FALSE;
  return S_OK;
}

}  // namespace uishim
