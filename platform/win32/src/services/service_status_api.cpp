// Reading the status of one service or of all of them.
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include "services/service_api.h"

#include <cstring>

using namespace plat::svc;

namespace {

// SERVICE_STOPPED counts as inactive and every other state, pending ones included, as active; a
// filter of SERVICE_STATE_ALL takes both.
bool InState(DWORD state, DWORD wanted) {
  return (wanted & (state == SERVICE_STOPPED ? SERVICE_INACTIVE : SERVICE_ACTIVE)) != 0;
}

// A null group name matches every service; any other is compared with the configured group without
// regard to case.
bool InGroup(const ServiceConfig& config, LPCWSTR group) {
  return group == nullptr || plat::EqualsNoCase(config.group, group);
}

// Bytes one entry takes in the caller's buffer: its fixed struct plus both texts, which are packed
// after all the entries.
std::size_t EntryBytes(const ServiceConfig& config) {
  return sizeof(ENUM_SERVICE_STATUS_PROCESSW) + TextBytes(config.name) + TextBytes(config.displayName);
}

}  // namespace

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  const auto config = ServiceOf(service, SERVICE_QUERY_STATUS);
  if (!config) return FALSE;
  // Handle rights are checked before the output pointer, so a bad handle fails first even when the
  // status pointer is null.
  if (status == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *status = PlainStatus(StatusOf(ReadRuntime(), *config));
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded) {
  const auto config = ServiceOf(service, SERVICE_QUERY_STATUS);
  if (!config) return FALSE;
  if (infoLevel != SC_STATUS_PROCESS_INFO) return plat::FailWith(ERROR_INVALID_LEVEL);
  if (bytesNeeded == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // The needed size is stored before the buffer check, so a caller can size its second call from a
  // failed first one.
  if (buffer == nullptr || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  const SERVICE_STATUS_PROCESS status = StatusOf(ReadRuntime(), *config);
  std::memcpy(buffer, &status, sizeof status);
  return TRUE;
}

BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE infoLevel, DWORD serviceType, DWORD serviceState,
                           LPBYTE services, DWORD bufferSize, LPDWORD bytesNeeded, LPDWORD servicesReturned,
                           LPDWORD resumeHandle, LPCWSTR groupName) {
  if (!ManagerOf(manager, SC_MANAGER_ENUMERATE_SERVICE)) return FALSE;
  if (infoLevel != SC_ENUM_PROCESS_INFO) return plat::FailWith(ERROR_INVALID_LEVEL);
  if (bytesNeeded == nullptr || servicesReturned == nullptr || (serviceType & SERVICE_TYPE_ALL) == 0 ||
      (serviceType & ~static_cast<DWORD>(SERVICE_TYPE_ALL)) != 0 || serviceState == 0 ||
      (serviceState & ~static_cast<DWORD>(SERVICE_STATE_ALL)) != 0)
    return plat::FailWith(ERROR_INVALID_PARAMETER);

  const auto runtime = ReadRuntime();
  std::vector<std::pair<ServiceConfig, SERVICE_STATUS_PROCESS>> matching;
  for (auto& config : ReadAllConfigs()) {
    const auto status = StatusOf(runtime, config);
    if ((config.type & serviceType) != 0 && InState(status.dwCurrentState, serviceState) && InGroup(config, groupName))
      matching.emplace_back(std::move(config), status);
  }
  // The resume handle is an index into the matching list; an index past its end starts at the end
  // and returns nothing.
  const std::size_t first = resumeHandle != nullptr ? std::min<std::size_t>(*resumeHandle, matching.size()) : 0;

  // As many entries as fit, their texts after the last entry.
  std::size_t count = 0, used = 0;
  // Entries are taken in order until the next would exceed bufferSize; with 100 bytes and entries
  // of 60 and 50 bytes, only the first fits.
  while (first + count < matching.size() && used + EntryBytes(matching[first + count].first) <= bufferSize)
    used += EntryBytes(matching[first + count++].first);
  if (services != nullptr) {
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(services);
    TextPacker texts(services + count * sizeof(ENUM_SERVICE_STATUS_PROCESSW));
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [config, status] = matching[first + i];
      entries[i].lpServiceName = texts.Put(config.name);
      entries[i].lpDisplayName = texts.Put(config.displayName);
      entries[i].ServiceStatusProcess = status;
    }
  } else {
    // With no buffer nothing is written, so every matching entry from first on is counted in
    // bytesNeeded.
    count = 0;
  }
  *servicesReturned = static_cast<DWORD>(count);

  std::size_t rest = 0;
  for (std::size_t i = first + count; i < matching.size(); ++i) rest += EntryBytes(matching[i].first);
  *bytesNeeded = static_cast<DWORD>(rest);
  // The resume handle goes back to 0 once everything is returned, else it holds the index of the
  // first entry not returned.
  if (resumeHandle != nullptr) *resumeHandle = rest == 0 ? 0 : static_cast<DWORD>(first + count);
  // On ERROR_MORE_DATA, bytesNeeded covers only the entries still left, not those already written.
  return rest == 0 ? TRUE : plat::FailWith(ERROR_MORE_DATA);
}
