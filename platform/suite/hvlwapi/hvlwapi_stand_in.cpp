// A stand-in for the suite's lightweight API library "HvLWAPI.DLL": it keeps the
// providers registered on the machine root in the suite's provider store and records
// the calls of its process, the protection-status notices and the statistics reported
// among them (see include/hvlwapi/stand_in.h); stored statistics are not kept. Built with
// HVLWAPI_WITHOUT_STORAGE_FORMAT_QUERY it lacks "GetStatisticDataStorageFormat".
#include <hvlwapi/hvlwapi.h>
#include <hvlwapi/provider_store.h>
#include <hvlwapi/stand_in.h>
#include <win32/files/machine.h>

#include <mutex>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
hvlwapi_stand_in::Record g_record;

std::u16string Text(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

STAND_IN_EXPORT HRESULT RegisterProtectionProvider(LPCWSTR provider, LPCWSTR path, const CLSID* handlerClass,
                                                    DWORD count, const void* protectionTypes) {
  std::lock_guard guard(g_lock);
  g_record.registered.push_back(Text(provider));
  const auto refusal = static_cast<HRESULT>(plat::MachineSettingNumber("hvlwapi_register_result", 0));
  if (refusal != S_OK) return refusal;
  if (provider == nullptr || *provider == 0 || path == nullptr || handlerClass == nullptr ||
      (count != 0 && protectionTypes == nullptr))
    return E_INVALIDARG;
  hvlwapi::ProtectionProvider stored{Text(provider), Text(path), *handlerClass,
                                     hvlwapi::ReadTypeEntries(protectionTypes, count)};
  const LSTATUS status = hvlwapi::StoreProvider(stored);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

STAND_IN_EXPORT HRESULT UnregisterProtectionProvider(LPCWSTR provider) {
  std::lock_guard guard(g_lock);
  g_record.unregistered.push_back(Text(provider));
  if (provider != nullptr && *provider != 0) hvlwapi::RemoveProvider(provider);
  return S_OK;
}

STAND_IN_EXPORT HRESULT NotifyProtectionStatusChange(LPCWSTR provider) {
  std::lock_guard guard(g_lock);
  g_record.notices.push_back(Text(provider));
  return S_OK;
}

STAND_IN_EXPORT HRESULT ReportStatisticData(LPCWSTR group, LPCWSTR name, VARIANT, DWORD) {
  std::lock_guard guard(g_lock);
  g_record.statistics.emplace_back(Text(group), Text(name));
  return S_OK;
}

STAND_IN_EXPORT HRESULT GetStatisticData(LPCWSTR, LPCWSTR, VARIANT*) { return E_NOTIMPL; }

STAND_IN_EXPORT HRESULT SetStatisticDataStorageFormat(LPCWSTR, DWORD) { return S_OK; }

#ifndef HVLWAPI_WITHOUT_STORAGE_FORMAT_QUERY
STAND_IN_EXPORT HRESULT GetStatisticDataStorageFormat(LPCWSTR, DWORD* format) {
  if (format != nullptr) *format = 0;
  return S_OK;
}
#endif

STAND_IN_EXPORT void HvLwApiStandInRecord(hvlwapi_stand_in::Record* out) {
  std::lock_guard guard(g_lock);
  *out = g_record;
}
