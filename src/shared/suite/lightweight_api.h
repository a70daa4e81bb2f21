// CHvLightWeightAPIWrapper: the binding of the suite's lightweight API library
// "HvLWAPI.DLL" (protection providers, protection-status notices, statistics). The library
// is loaded from the suite's install folder at the first call that needs it; every call
// into it holds the wrapper's lock.
#pragma once

#include "engine/suite/hv_lock.h"

#include <hvlwapi/hvlwapi.h>
#include <oaidl.h>
#include <windows.h>

class CHvLightWeightAPIWrapper : public CHvLock {
 public:
  CHvLightWeightAPIWrapper() = default;
  // Unloads.
  ~CHvLightWeightAPIWrapper() override;

  // Loads and binds the library unless it is: 0, the load's error, or
  // ERROR_PROC_NOT_FOUND (nothing kept) when an entry point is missing.
  DWORD Init();
  // Frees the library and clears the entry points.
  void Unload();

  // E_FAIL when the library cannot be bound; else the library's answer.
  HRESULT NotifyProtectionStatusChange(LPCWSTR provider);
  HRESULT ReportStatisticData(LPCWSTR group, LPCWSTR name, const VARIANT& value, DWORD flags);

 private:
  void Clear();

  HMODULE m_library = nullptr;
  hvlwapi::RegisterProtectionProviderFn m_register = nullptr;
  hvlwapi::UnregisterProtectionProviderFn m_unregister = nullptr;
  hvlwapi::NotifyProtectionStatusChangeFn m_notify = nullptr;
  hvlwapi::ReportStatisticDataFn m_report = nullptr;
  hvlwapi::GetStatisticDataFn m_get = nullptr;
  hvlwapi::SetStatisticDataStorageFormatFn m_setFormat = nullptr;
  hvlwapi::GetStatisticDataStorageFormatFn m_getFormat = nullptr;
};
