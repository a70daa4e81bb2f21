// The settings through the firewall service: what configuration processes read and save.
#include "shared/settings/ptx_settings.h"

#include "shared/logging/logging.h"
#include "shared/settings/ptx_settings_log.h"
#include "shared/util/ptx_util.h"

#include <comdef.h>

// Only loads the service's text into the document; TakeDocument turns it into settings. An empty
// answer counts as a failure so that Read falls back to the file. A text that fails to load
// returns its Win32 code as an HRESULT.
HRESULT CPTXSettings::ReadFromService(CSettingsDocument& document) {
  CComBSTR xml;
  HRESULT hr = CPTXUtil::ReadSettingsFromService(static_cast<LONG>(settingsType), &xml);
  // An answer without a text holds no settings: the file is read instead.
  if (SUCCEEDED(hr) && xml.Length() == 0) hr = E_FAIL;
  if (FAILED(hr)) {
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::ReadFromService", u"Failed to get settings from service: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  const DWORD code = document.Load(xml.View());
  if (code != ERROR_SUCCESS) {
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::ReadFromService", u"Failed to load settings got from service: %d [%s]", code,
            xml.View().substr(0, kLoggedSettingsText));
    return HRESULT_FROM_WIN32(code);
  }
  ETW_LOG(1, kSettingsLogFile, u"CPTXSettings::ReadFromService", u"Load settings from service successfully");
  return S_OK;
}

// Sends the held XML text for this settings type together with serviceValue and returns the
// service's result unchanged. Save writes the file when this fails.
HRESULT CPTXSettings::PushToService(LONG serviceValue) {
  const HRESULT hr = CPTXUtil::SaveSettingsToService(static_cast<LONG>(settingsType), GetXml(), serviceValue);
  if (SUCCEEDED(hr))
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettings::Save", u"Settings were pushed to service");
  else
    ETW_LOG(4, kSettingsLogFile, u"CPTXSettings::Save", u"Failed to push settings to service: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
  return hr;
}
