/*
 * Loads the platform's alert library and binds its exports by name. Load first clears any earlier
 * binding, then looks for the library in the install folder read from the registry, falling back
 * to the program's own folder. It then binds the exports and calls the library's initialisation.
 * Any failure along the way unloads again, so the object is either fully bound or empty.
 */
#include "alert/alerts/platform_alert_library.h"

#include "shared/logging/logging.h"

#include <string>

namespace {

constexpr char16_t kLibraryName[] = u"hvpltalt.dll";
// Buffer size, in characters, for the install folder and the program path. A longer registry value
// makes the read fail, and the program folder is tried instead.
constexpr DWORD kLibraryPathCharacters = 260;

template <class Fn>
Fn BindExport(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

CPlatformAlertLibrary::~CPlatformAlertLibrary() { Unload(); }

void CPlatformAlertLibrary::Unload() {
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_pfnInit = nullptr;
  m_pfnShow = m_pfnShow2 = m_pfnShow3 = nullptr;
  m_pfnClose = nullptr;
  m_pfnShowNotification = nullptr;
  m_pfnCloseNotification = nullptr;
  m_pfnShowToast = nullptr;
}

HMODULE CPlatformAlertLibrary::LoadFromPlatformFolder() {
  WCHAR folder[kLibraryPathCharacters] = {};
  // RegGetValueW takes and returns the buffer size in bytes, not characters.
  DWORD size = sizeof folder;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform", u"Install Dir",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, folder, &size) != ERROR_SUCCESS)
    return nullptr;
  std::u16string path(folder);
  // The stored folder may or may not end in a backslash; one is added only when it is missing.
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += kLibraryName;
  return LoadLibraryW(path.c_str());
}

DWORD CPlatformAlertLibrary::LoadFromProgramFolder(HMODULE& module) {
  WCHAR program[kLibraryPathCharacters] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, kLibraryPathCharacters);
  std::u16string path(program, length);
  const auto slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return ERROR_PATH_NOT_FOUND;
  path = path.substr(0, slash + 1) + kLibraryName;
  module = LoadLibraryW(path.c_str());
  return module != nullptr ? 0 : GetLastError();
}

DWORD CPlatformAlertLibrary::BindExports() {
  m_pfnInit = BindExport<InitFn>(m_hModule, "HvInitQARNAlert");
  m_pfnShow = BindExport<ShowFn>(m_hModule, "HvShowQARNAlert");
  m_pfnShow2 = BindExport<ShowFn>(m_hModule, "HvShowQARNAlert2");
  m_pfnShow3 = BindExport<ShowFn>(m_hModule, "HvShowQARNAlert3");
  m_pfnClose = BindExport<CloseFn>(m_hModule, "HvCloseQARNAlert");
  m_pfnShowNotification = BindExport<ShowNotificationFn>(m_hModule, "HvShowGlintviewNotification");
  m_pfnCloseNotification = BindExport<CloseNotificationFn>(m_hModule, "HvCloseGlintviewNotification");
  const bool required = m_pfnInit != nullptr && m_pfnShow != nullptr && m_pfnShow2 != nullptr &&
                        m_pfnShow3 != nullptr && m_pfnClose != nullptr && m_pfnShowNotification != nullptr &&
                        m_pfnCloseNotification != nullptr;
  // GetLastError is read before the optional lookup below, which could overwrite it. When a
  // required export is missing but no error was recorded, ERROR_PROC_NOT_FOUND is returned instead
  // of 0.
  const DWORD error = required ? 0 : GetLastError();
  m_pfnShowToast = BindExport<ShowToastFn>(m_hModule, "HvShowMetroToast");
  return required ? 0 : (error != 0 ? error : ERROR_PROC_NOT_FOUND);
}

DWORD CPlatformAlertLibrary::Load() {
  Unload();
  m_hModule = LoadFromPlatformFolder();
  DWORD result = 0;
  if (m_hModule == nullptr) result = LoadFromProgramFolder(m_hModule);
  // A load that leaves no module but reports no error code still fails, as ERROR_MOD_NOT_FOUND.
  if (result == 0 && m_hModule == nullptr) result = ERROR_MOD_NOT_FOUND;
  if (result == 0) result = BindExports();
  // A nonzero initialisation result is returned as it is, and the library is unbound again below.
  if (result == 0) result = m_pfnInit();
  if (result != 0) Unload();
  return result;
}

void CPlatformAlertLibrary::CloseAlert(DWORD alertId) const {
  if (m_pfnClose != nullptr) m_pfnClose(alertId);
}
