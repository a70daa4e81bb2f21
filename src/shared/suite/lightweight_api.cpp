#include "engine/suite/lightweight_api.h"

#include "shared/logging/logging.h"
#include "shared/registry/reg_key.h"

#include <win32/files/shell_folders.h>

#include <string>

namespace {

// HKLM "SOFTWARE\Halvex\Vesc" "Install Dir", else the program-files folder's
// "Halvex\Vesc"; with a trailing backslash.
std::u16string SuiteFolder() {
  std::u16string folder;
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc", KEY_READ) == ERROR_SUCCESS) {
    key.QueryStringValueToString(u"Install Dir", folder);
    while (!folder.empty() && folder.back() == 0) folder.pop_back();
  }
  if (folder.empty()) {
    WCHAR programFiles[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) {
      folder = std::u16string(programFiles) + u"\\Halvex\\Vesc";
    }
  }
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder;
}

template <class Fn>
Fn Bound(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

}  // namespace

CHvLightWeightAPIWrapper::~CHvLightWeightAPIWrapper() { Unload(); }

DWORD CHvLightWeightAPIWrapper::Init() {
  CHvLockGuard guard(this);
  if (m_library != nullptr) return 0;
  const std::u16string path = SuiteFolder() + u"HvLWAPI.DLL";
  m_library = LoadLibraryW(path.c_str());
  if (m_library == nullptr) {
    const DWORD error = GetLastError();
    ETW_LOG(4, u"HvLightWeightAPIWrapper", u"CHvLightWeightAPIWrapper::Init", u"LoadLibrary:%s failed, error code:%d",
            u"HvLWAPI.DLL", error);
    return error;
  }
  m_register = Bound<hvlwapi::RegisterProtectionProviderFn>(m_library, "RegisterProtectionProvider");
  m_unregister = Bound<hvlwapi::UnregisterProtectionProviderFn>(m_library, "UnregisterProtectionProvider");
  m_notify = Bound<hvlwapi::NotifyProtectionStatusChangeFn>(m_library, "NotifyProtectionStatusChange");
  m_report = Bound<hvlwapi::ReportStatisticDataFn>(m_library, "ReportStatisticData");
  m_get = Bound<hvlwapi::GetStatisticDataFn>(m_library, "GetStatisticData");
  m_setFormat = Bound<hvlwapi::SetStatisticDataStorageFormatFn>(m_library, "SetStatisticDataStorageFormat");
  m_getFormat = Bound<hvlwapi::GetStatisticDataStorageFormatFn>(m_library, "GetStatisticDataStorageFormat");
  if (m_register == nullptr || m_unregister == nullptr || m_notify == nullptr || m_report == nullptr ||
      m_get == nullptr || m_setFormat == nullptr || m_getFormat == nullptr) {
    Unload();
    return ERROR_PROC_NOT_FOUND;
  }
  return 0;
}

void CHvLightWeightAPIWrapper::Unload() {
  CHvLockGuard guard(this);
  if (m_library != nullptr) FreeLibrary(m_library);
  m_library = nullptr;
  Clear();
}

void CHvLightWeightAPIWrapper::Clear() {
  m_register = nullptr;
  m_unregister = nullptr;
  m_notify = nullptr;
  m_report = nullptr;
  m_get = nullptr;
  m_setFormat = nullptr;
  m_getFormat = nullptr;
}

HRESULT CHvLightWeightAPIWrapper::NotifyProtectionStatusChange(LPCWSTR provider) {
  CHvLockGuard guard(this);
  if (Init() != 0 || m_notify == nullptr) return E_FAIL;
  return m_notify(provider);
}

HRESULT CHvLightWeightAPIWrapper::ReportStatisticData(LPCWSTR group, LPCWSTR name, const VARIANT& value,
                                                      DWORD flags) {
  CHvLockGuard guard(this);
  if (Init() != 0 || m_report == nullptr) return E_FAIL;
  return m_report(group, name, value, flags);
}
