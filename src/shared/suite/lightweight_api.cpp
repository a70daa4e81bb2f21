/*
 * Loads the lightweight API library from the suite's install folder and binds its seven entry
 * points into member pointers. The public calls go through CallBound, which takes the wrapper's
 * lock and calls Init first, so the library is loaded on first need. Init either keeps the library
 * with every entry bound or frees it again through Unload, which resets the handle and the
 * pointers together.
 */
#include "shared/suite/lightweight_api.h"

#include "shared/logging/logging.h"
#include "shared/suite/suite_folders.h"

#include <string>
#include <utility>

namespace {

constexpr char16_t kLogFile[] = u"HvLightWeightAPIWrapper";

template <class Fn>
Fn Bound(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

}  // namespace

CHvLightWeightAPIWrapper::~CHvLightWeightAPIWrapper() { Unload(); }

DWORD CHvLightWeightAPIWrapper::Init() {
  // CallBound already holds this lock when it calls Init, and Init's failure path takes it again
  // in Unload, so the guard is entered more than once on one thread.
  CHvLockGuard guard(this);
  // A held library always has all seven entries bound, because the failure path below frees it. A
  // repeated Init therefore returns 0 without doing anything.
  if (m_library != nullptr) return 0;
  Clear();
  WCHAR folder[MAX_PATH] = {};
  // If the install folder cannot be had, the folder is emptied, so only the bare library name is
  // passed to LoadLibraryW. With the trailing-backslash flag, the folder joins the name directly.
  if (GetSuiteInstallDir(folder, MAX_PATH, TRUE) != ERROR_SUCCESS) folder[0] = 0;
  const std::u16string path = std::u16string(folder) + kLibraryName;
  m_library = LoadLibraryW(path.c_str());
  if (m_library == nullptr) {
    // The error code is read before logging, so the log call cannot replace it.
    const DWORD error = GetLastError();
    ETW_LOG(4, kLogFile, u"CHvLightWeightAPIWrapper::Init", u"LoadLibrary:%s failed, error code:%d", kLibraryName,
            error);
    return error;
  }
  m_pRegisterProtectionProvider = Bound<hvlwapi::RegisterProtectionProviderFn>(m_library, "RegisterProtectionProvider");
  m_pUnregisterProtectionProvider =
      Bound<hvlwapi::UnregisterProtectionProviderFn>(m_library, "UnregisterProtectionProvider");
  m_pNotifyProtectionStatusChange =
      Bound<hvlwapi::NotifyProtectionStatusChangeFn>(m_library, "NotifyProtectionStatusChange");
  m_pReportStaticData = Bound<hvlwapi::ReportStatisticDataFn>(m_library, "ReportStatisticData");
  m_pGetStatisticData = Bound<hvlwapi::GetStatisticDataFn>(m_library, "GetStatisticData");
  m_pSetStatisticDataStorageFormat =
      Bound<hvlwapi::SetStatisticDataStorageFormatFn>(m_library, "SetStatisticDataStorageFormat");
  m_pGetStatisticDataStorageFormat =
      Bound<hvlwapi::GetStatisticDataStorageFormatFn>(m_library, "GetStatisticDataStorageFormat");
  // All seven entries are required. A single missing export frees the library and answers
  // ERROR_PROC_NOT_FOUND, so the next call tries the whole load again.
  if (m_pRegisterProtectionProvider == nullptr || m_pUnregisterProtectionProvider == nullptr ||
      m_pNotifyProtectionStatusChange == nullptr || m_pReportStaticData == nullptr || m_pGetStatisticData == nullptr ||
      m_pSetStatisticDataStorageFormat == nullptr || m_pGetStatisticDataStorageFormat == nullptr) {
    Unload();
    return ERROR_PROC_NOT_FOUND;
  }
  return 0;
}

void CHvLightWeightAPIWrapper::Unload() {
  CHvLockGuard guard(this);
  // With nothing loaded, this only clears the pointers, so the destructor and Init's failure path
  // may both call it.
  if (m_library != nullptr) FreeLibrary(m_library);
  m_library = nullptr;
  Clear();
}

void CHvLightWeightAPIWrapper::Clear() {
  m_pRegisterProtectionProvider = nullptr;
  m_pUnregisterProtectionProvider = nullptr;
  m_pNotifyProtectionStatusChange = nullptr;
  m_pReportStaticData = nullptr;
  m_pGetStatisticData = nullptr;
  m_pSetStatisticDataStorageFormat = nullptr;
  m_pGetStatisticDataStorageFormat = nullptr;
}

template <class Entry, class... Args>
HRESULT CHvLightWeightAPIWrapper::CallBound(Entry& entry, const char16_t* function, const char16_t* failure,
                                            Args&&... args) {
  CHvLockGuard guard(this);
  // Init's result is not tested here. A failed load leaves the entry null, which the check below
  // turns into E_FAIL and a log line, and the next call retries the load.
  Init();
  if (entry == nullptr) {
    ETW_LOG(4, kLogFile, function, failure);
    return E_FAIL;
  }
  // The entry runs while the guard is still held, so it does not overlap with Init or Unload on
  // this object.
  return entry(std::forward<Args>(args)...);
}

HRESULT CHvLightWeightAPIWrapper::RegisterProtectionProvider(LPCWSTR provider, LPCWSTR path,
                                                             const CLSID* handlerClass, DWORD count,
                                                             const void* protectionTypes) {
  return CallBound(m_pRegisterProtectionProvider, u"CHvLightWeightAPIWrapper::RegisterProtectionProvider",
                   u"RegisterProtectionProvider failed, m_pRegisterProtectionProvider pointer is null", provider, path,
                   handlerClass, count, protectionTypes);
}

HRESULT CHvLightWeightAPIWrapper::UnregisterProtectionProvider(LPCWSTR provider) {
  return CallBound(m_pUnregisterProtectionProvider, u"CHvLightWeightAPIWrapper::UnregisterProtectionProvider",
                   u"UnregisterProtectionProvider failed, m_pUnregisterProtectionProvider pointer is null", provider);
}

HRESULT CHvLightWeightAPIWrapper::NotifyProtectionStatusChange(LPCWSTR provider) {
  return CallBound(m_pNotifyProtectionStatusChange, u"CHvLightWeightAPIWrapper::NotifyProtectionStatusChange",
                   u"NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null", provider);
}

HRESULT CHvLightWeightAPIWrapper::ReportStatisticData(LPCWSTR group, LPCWSTR name, const VARIANT& value,
                                                      DWORD flags) {
  // This call goes through the pointer named m_pReportStaticData, which Init binds to the export
  // ReportStatisticData.
  return CallBound(m_pReportStaticData, u"CHvLightWeightAPIWrapper::ReportStatisticData",
                   u"ReportStatisticData failed, m_pReportStaticData pointer is null", group, name, value, flags);
}
