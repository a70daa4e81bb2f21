/*
 * Adds and removes the firewall service in the module service host through the service manager
 * that LoadWexaApi opens. CreatePTXWexaService packs a service record of fixed little-endian
 * fields, hands it to the manager's CreateService and may then start the service.
 * DeletePTXWexaService asks the manager to delete the service. Both return the manager's code or
 * the failure to open it.
 */
#include "service/ptx_service_install.h"

#include "service/ptx_service_registry.h"
#include "shared/logging/logging.h"
#include "shared/registry/registry_value.h"
#include "shared/util/wexa_host.h"


#include <array>
#include <cstdint>

namespace {

constexpr WCHAR kGroupName[] = u"WEXACOM";
constexpr DWORD kTimeout = 5000;  // ms
constexpr DWORD kRecordKind = 11;
constexpr DWORD kRecordStart = 1;

using ServiceRecord = std::array<BYTE, Wexa::kServiceRecordSize>;

void Put32(ServiceRecord& record, std::size_t offset, DWORD value) {
  // Writes the least significant byte first: 80 at an offset gives 0x50, 0, 0, 0.
  for (std::size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

void PutPointer(ServiceRecord& record, std::size_t offset, const void* pointer) {
  // Every pointer takes 8 bytes, zero-extended when pointers are 4 bytes wide.
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  for (std::size_t i = 0; i < 8; ++i) record[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// The full file name of the module that holds this code (PTXSvc).
void OwnFileName(WCHAR (&path)[MAX_PATH]) {
  HMODULE self = nullptr;
  // FROM_ADDRESS finds the module that contains this function; UNCHANGED_REFCOUNT means the handle
  // needs no release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnFileName), &self);
  // On failure the path is left empty rather than undefined.
  if (GetModuleFileNameW(self, path, MAX_PATH) == 0) path[0] = u'\0';
}

// The host's service record of the firewall service; the texts it points to must outlive
// it.
ServiceRecord MakeRecord(const WCHAR* module) {
  // Value-initialisation zeroes every field that the code below does not set.
  ServiceRecord record{};
  Put32(record, Wexa::kRecordSizeOffset, Wexa::kServiceRecordSize);
  PutPointer(record, Wexa::kRecordNameOffset, kPtxServiceName);
  PutPointer(record, Wexa::kRecordGroupOffset, kGroupName);
  // The record stores the caller's buffer address, so `module` must stay alive while the manager
  // uses the record.
  PutPointer(record, Wexa::kRecordModuleOffset, module);
  Put32(record, Wexa::kRecordKindOffset, kRecordKind);
  Put32(record, Wexa::kRecordStartOffset, kRecordStart);
  PutPointer(record, Wexa::kRecordClassOffset, kPtxServiceClass);
  return record;
}

// The host's service manager; the failure to get it is logged by `function`.
LONG OpenHost(CServiceManagerDll& host, LPCWSTR function) {
  const LONG result = static_cast<LONG>(LoadWexaApi(host));
  if (result != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, function, u"Failed to call sm.CreateObject: lRet = %d", result);
  return result;
}

}  // namespace

LONG CreatePTXWexaService(BOOL start) {
  CServiceManagerDll host;
  LONG result = OpenHost(host, u"CreatePTXWexaService");
  if (result != ERROR_SUCCESS) return result;
  WCHAR module[MAX_PATH];
  OwnFileName(module);
  const ServiceRecord record = MakeRecord(module);
  result = host.Manager()->CreateService(record.data());
  ETW_LOG(3, kPtxInstallLogFile, u"CreatePTXWexaService", u"Called sm->CreateService: lRet = %d", result);
  // Starting overwrites the result, so a CreateService failure is then only logged and the start's
  // code is returned.
  if (start) {
    const DWORD complete = 1;
    WriteRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", u"FreshInstallComplete", REG_DWORD,
                       &complete, sizeof(complete), kRegValue64BitView);
    result = host.Manager()->StartService(kPtxServiceName, kTimeout);
    ETW_LOG(3, kPtxInstallLogFile, u"CreatePTXWexaService", u"Called sm->StartServiceW: lRet = %d", result);
  }
  host.Release();
  return result;
}

LONG DeletePTXWexaService() {
  CServiceManagerDll host;
  LONG result = OpenHost(host, u"DeletePTXWexaService");
  if (result != ERROR_SUCCESS) return result;
  result = host.Manager()->DeleteService(kPtxServiceName, kTimeout);
  ETW_LOG(3, kPtxInstallLogFile, u"DeletePTXWexaService", u"Called sm->DeleteService: lRet = %d", result);
  host.Release();
  return result;
}
