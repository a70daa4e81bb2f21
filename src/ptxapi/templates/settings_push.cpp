// The save of an API settings copy: the service's settings with the parts this copy
// changed replaced by the copy's, pushed back to the service; or, when the service cannot
// be reached, the settings file with those parts replaced, written in its place.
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

// Failures that say the service cannot be reached, so that the settings file is the one
// to change: it does not run (then it is not asked at all), it runs without its engine
// (starting, or failed to start), or it ended during the call. Any other failure is the
// service's answer.
bool IsServiceUnreachable(HRESULT hr) {
  return hr == CO_E_SERVER_EXEC_FAILURE || hr == E_POINTER || hr == RPC_E_DISCONNECTED ||
         hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

// The service's runtime settings now.
HRESULT FetchServiceSettings(CPTXSettings& settings) {
  CComBSTR xml;
  HRESULT hr = CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml);
  if (FAILED(hr)) {
    ETW_LOG(3, kPushLogFile, kSaveFunction, u"Failed to get settings from service: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  hr = xml.Length() == 0 ? E_FAIL : settings.ReadFromXml(xml, false);  // an answer without settings fails
  if (FAILED(hr))
    ETW_LOG(4, kPushLogFile, kSaveFunction, u"Failed to get settings from service, nothing pushed: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
  return hr;
}

// The parts a text's change mask names, read from it into the settings, whose change
// mask then also holds `parts`.
HRESULT MergeChangedParts(CPTXSettings& settings, const std::string& text, DWORD parts) {
  const DWORD mask = settings.dirtyMask;
  CSettingsDocument document;
  if (const DWORD code = document.Load(std::string_view(text)); code != ERROR_SUCCESS) return HRESULT_FROM_WIN32(code);
  try {
    if (const HRESULT hr = settings.XmlToSettings(document.Root(), true); FAILED(hr)) return hr;
  } catch (const _com_error& e) {
    return e.Error();
  }
  settings.dirtyMask = mask | parts;
  return S_OK;
}

// The service's settings with the changed parts merged in, pushed with `cookie`.
HRESULT PushMergedToService(const std::string& changed, DWORD parts, LONG cookie) {
  CPTXSettings merged(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  if (const HRESULT hr = FetchServiceSettings(merged); FAILED(hr)) return hr;
  HRESULT hr = MergeChangedParts(merged, changed, parts);
  if (SUCCEEDED(hr)) hr = merged.UpdateSettingsXml();
  if (SUCCEEDED(hr)) hr = CPTXUtil::SaveSettingsToService(PTX_SETTINGS_RUNTIME, merged.GetXml(), cookie);
  if (FAILED(hr)) {
    ETW_LOG(4, kPushLogFile, kSaveFunction, u"Failed to push settings to service: 0x%x (%s)", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  ETW_LOG(3, kPushLogFile, kSaveFunction, u"Settings were pushed to service");
  return hr;
}

// The settings file (or what a read of it falls back to) with the changed parts merged
// in, saved in its place with its backup. A file that exists but cannot be read is left
// alone: the read's failure is the answer.
HRESULT SaveMergedToFile(const std::string& changed, DWORD parts) {
  CPTXSettings onDisk(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  if (const HRESULT hr = onDisk.Read(); FAILED(hr)) return hr;
  if (const HRESULT hr = MergeChangedParts(onDisk, changed, parts); FAILED(hr)) return hr;
  return onDisk.Save(parts, 0, FALSE);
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

  HRESULT hr = PushMergedToService(changed, parts, cookie);
  // Without a service to take them the changes go into the file, which it reads when it starts.
  if (IsServiceUnreachable(hr)) hr = SaveMergedToFile(changed, parts);
  if (FAILED(hr)) return hr;
  Fennrock::CSectionLock guard(ApiSettingsLock());
  // Parts changed while this save ran stay for the next one.
  if (changes_ == seen) changedParts_ = 0;
  return hr;
}
