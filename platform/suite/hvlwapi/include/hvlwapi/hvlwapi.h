// The entry points of the suite's lightweight API library "HvLWAPI.DLL" (protection
// providers, protection-status notices, statistics), looked up by name when bound.
#pragma once

#include <oaidl.h>
#include <windows.h>

namespace hvlwapi {

using RegisterProtectionProviderFn = HRESULT (*)(LPCWSTR provider, LPCWSTR path, const CLSID* settingsClass,
                                                 DWORD count, const void* protectionTypes);
using UnregisterProtectionProviderFn = HRESULT (*)(LPCWSTR provider);
using NotifyProtectionStatusChangeFn = HRESULT (*)(LPCWSTR provider);
using ReportStatisticDataFn = HRESULT (*)(LPCWSTR group, LPCWSTR name, VARIANT value, DWORD flags);
using GetStatisticDataFn = HRESULT (*)(LPCWSTR group, LPCWSTR name, VARIANT* value);
using SetStatisticDataStorageFormatFn = HRESULT (*)(LPCWSTR group, DWORD format);
using GetStatisticDataStorageFormatFn = HRESULT (*)(LPCWSTR group, DWORD* format);

}  // namespace hvlwapi
