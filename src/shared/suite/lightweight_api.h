// CHvLightWeightAPIWrapper: the binding of the suite's lightweight API library
// "HvLWAPI.DLL" (protection providers, protection-status notices, statistics). The library
// is loaded from the suite's install folder at the first call that needs it and kept
// until Unload; a library that lacks one of the seven entry points is not kept. Every
// call into it holds the wrapper's lock.
#pragma once

#include "shared/suite/hv_lock.h"

#include <hvlwapi/hvlwapi.h>
#include <oaidl.h>
#include <windows.h>

class CHvLightWeightAPIWrapper : public CHvLock {
 public:
  static constexpr char16_t kLibraryName[] = u"HvLWAPI.DLL";

  CHvLightWeightAPIWrapper() = default;
  // Unloads.
  ~CHvLightWeightAPIWrapper() override;

  // Loads and binds the library unless it is: 0, the load's error (logged), or
  // ERROR_PROC_NOT_FOUND (nothing kept) when an entry point is missing.
  DWORD Init();
  // Frees the library and clears the entry points.
  void Unload();

  // After Init, the library's answer; E_FAIL (logged) when the entry point is not bound.
  HRESULT RegisterProtectionProvider(LPCWSTR provider, LPCWSTR path, const CLSID* handlerClass, DWORD count,
                                     const void* protectionTypes);
  HRESULT UnregisterProtectionProvider(LPCWSTR provider);
  HRESULT NotifyProtectionStatusChange(LPCWSTR provider);
  HRESULT ReportStatisticData(LPCWSTR group, LPCWSTR name, const VARIANT& value, DWORD flags);

 private:
  void Clear();
  // Under the lock, after Init: the entry point's answer; E_FAIL, logged under `function`
  // with `failure`, when it is not bound.
  template <class Entry, class... Args>
  HRESULT CallBound(Entry& entry, const char16_t* function, const char16_t* failure, Args&&... args);

  HMODULE m_library = nullptr;
  hvlwapi::RegisterProtectionProviderFn m_pRegisterProtectionProvider = nullptr;
  hvlwapi::UnregisterProtectionProviderFn m_pUnregisterProtectionProvider = nullptr;
  hvlwapi::NotifyProtectionStatusChangeFn m_pNotifyProtectionStatusChange = nullptr;
  hvlwapi::ReportStatisticDataFn m_pReportStaticData = nullptr;
  hvlwapi::GetStatisticDataFn m_pGetStatisticData = nullptr;
  hvlwapi::SetStatisticDataStorageFormatFn m_pSetStatisticDataStorageFormat = nullptr;
  hvlwapi::GetStatisticDataStorageFormatFn m_pGetStatisticDataStorageFormat = nullptr;
};
