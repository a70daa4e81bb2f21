/*
 * Restores the default settings through the firewall service and, when the service fails, by
 * replacing the runtime settings file with the defaults file.
 */
#include "ptxapi/categories/restore_defaults.h"

#include "ptxapi/service/ptx_svc_helper.h"
#include "shared/logging/logging.h"
#include "shared/settings/ptx_settings_defs.h"
#include "shared/settings/settings_file_path.h"
#include "shared/settings/settings_file_replace.h"

#include <comdef.h>

namespace {

// Both failures are logged under the security settings' name, because their Apply is the caller.
constexpr WCHAR kRestoreLogFile[] = u"HvFWSecuritySettings";
constexpr WCHAR kFunction[] = u"CHvFWSecuritySettings::Apply";

}  // namespace

HRESULT RestoreDefaultSettings() {
  HRESULT hr = CPTXSvcHelper::RestoreDefaults();
  // The service's success code is returned unchanged, so it can be any success code and not only
  // S_OK.
  if (SUCCEEDED(hr)) return hr;
  ETW_LOG(4, kRestoreLogFile, kFunction, u"Failed to call CPTXSvcHelper::RestoreDefaults(): 0x%x %s", hr,
          _com_error(hr).ErrorMessage());

  // The shipped defaults rest in "Halvex\PTX" under the program files, which is made
  // when missing.
  WCHAR runtime[MAX_PATH];
  WCHAR defaults[MAX_PATH];
  GetSettingsFilePath(runtime, PTX_SETTINGS_RUNTIME);
  GetSettingsFilePath(defaults, PTX_SETTINGS_DEFAULT);
  // Both paths come from GetSettingsFilePath; the defaults file is the source and the runtime file
  // the one replaced.
  if (ReplaceSettingsFileWithCopy(defaults, runtime)) return S_OK;
  const DWORD error = GetLastError();
  // When the replacement fails without setting a last error, HRESULT_FROM_WIN32(0) would be S_OK;
  // ERROR_GEN_FAILURE makes sure a failure is returned.
  hr = HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
  ETW_LOG(4, kRestoreLogFile, kFunction, u"Failed to call replace %s with %s: 0x%x %s", runtime, defaults, hr,
          _com_error(hr).ErrorMessage());
  return hr;
}
