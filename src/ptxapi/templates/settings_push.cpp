// The save of an API settings copy: the service's settings with the parts this copy
// changed replaced by the copy's, pushed back to the service.
#include "ptxapi/templates/ptx_api_settings.h"

#include "ptxapi/templates/api_settings_lock.h"
#include "shared/base/critical_section.h"
#include "shared/logging/logging.h"
#include "shared/settings/settings_document.h"
#include "shared/util/ptx_util.h"

#include <comdef.h>

namespace {

constexpr WCHAR kPushLogFile[] = u"PtxApiSettings";
constexpr WCHAR kSaveFunction[] = u"CPtxApiSettings::Save";

// The service's runtime settings now.
HRESULT FetchServiceSettings(CPTXSettings& settings) {
  CComBSTR xml;
  HRESULT hr = CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml);
  if (SUCCEEDED(hr) && xml.Length() == 0) hr = E_FAIL;  // an answer without settings
  if (SUCCEEDED(hr)) hr = settings.ReadFromXml(xml, false);
  if (FAILED(hr))
    ETW_LOG(4, kPushLogFile, kSaveFunction, u"Failed to get settings from service, nothing pushed: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
  return hr;
}

// The parts a text's change mask names, read from it into the settings.
HRESULT MergeChangedParts(CPTXSettings& settings, const std::string& text) {
  CSettingsDocument document;
  if (const DWORD code = document.Load(std::string_view(text)); code != ERROR_SUCCESS) return HRESULT_FROM_WIN32(code);
  try {
    return settings.XmlToSettings(document.Root(), true);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

}  // namespace

HRESULT CPtxApiSettings::TakeChangedText(DWORD parts, std::string& text) {
  // The change mask of the text tells a merging read which parts to take.
  const DWORD mask = dirtyMask;
  dirtyMask = parts;
  const HRESULT hr = UpdateSettingsXml();
  dirtyMask = mask;
  if (SUCCEEDED(hr)) text = HeldXml();
  return hr;
}

HRESULT CPtxApiSettings::Save(DWORD mask, LONG cookie) {
  std::lock_guard push(pushLock_);
  std::string changed;
  DWORD parts = 0;
  ULONGLONG seen = 0;
  {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    MarkChanged(mask);
    dirtyMask |= mask;
    parts = changedParts_;
    seen = changes_;
    if (parts == 0) return S_OK;
    if (const HRESULT hr = TakeChangedText(parts, changed); FAILED(hr)) return hr;
  }

  CPTXSettings merged(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  if (const HRESULT hr = FetchServiceSettings(merged); FAILED(hr)) return hr;
  const DWORD serviceMask = merged.dirtyMask;
  HRESULT hr = MergeChangedParts(merged, changed);
  if (SUCCEEDED(hr)) {
    merged.dirtyMask = serviceMask | parts;
    hr = merged.UpdateSettingsXml();
  }
  if (SUCCEEDED(hr)) hr = CPTXUtil::SaveSettingsToService(PTX_SETTINGS_RUNTIME, merged.GetXml(), cookie);
  if (FAILED(hr)) {
    ETW_LOG(4, kPushLogFile, kSaveFunction, u"Failed to push settings to service: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  ETW_LOG(3, kPushLogFile, kSaveFunction, u"Settings were pushed to service");
  Fennrock::CSectionLock guard(ApiSettingsLock());
  // Parts changed while this push ran stay for the next one.
  if (changes_ == seen) changedParts_ = 0;
  return hr;
}
