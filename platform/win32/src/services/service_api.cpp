/*
 * Shared helpers of the service manager calls: resolving handles with the rights a call needs,
 * opening service handles that are counted in the runtime table, and laying out UTF-16 texts.
 * ServiceOf reads the configuration again on every call. TextBytes and ListBytes give the sizes
 * that TextPacker then writes, so a caller can check a buffer's size before packing into it.
 */
#include "services/service_api.h"
#include "services/service_security.h"

#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstring>

namespace plat::svc {


std::optional<ScHandle> ManagerOf(SC_HANDLE handle, DWORD needed) {
  auto manager = LookupManager(handle);
  // A handle that does not resolve passes LookupManager's empty result on unchanged.
  if (manager && (manager->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return manager;
}

std::optional<ServiceConfig> ServiceOf(SC_HANDLE handle, DWORD needed) {
  const auto service = LookupService(handle);
  if (!service) return std::nullopt;
  // Every bit of `needed` must be granted; e.g. a handle with only SERVICE_START fails a need of
  // SERVICE_START | SERVICE_STOP.
  if ((service->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  auto config = ReadConfig(service->name);
  // The handle can name a service whose configuration no longer exists.
  if (!config) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return config;
}

SC_HANDLE OpenServiceHandle(const ServiceConfig& config, DWORD desiredAccess) {
  const auto granted = GrantedServiceAccess(desiredAccess);
  if (!granted) return plat::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED);
  {
    // The count rises under the transaction lock and is committed before the handle is made, so a
    // failed write leaves no handle behind.
    Transaction transaction;
    const ProcessMark self = ThisProcess();
    Opener& mine = transaction.Table()[config.name].openers[self.id];
    ++mine.handles;
    // The start time tells this process apart from a later one that reuses its id.
    mine.start = self.start;
    if (!transaction.Commit()) return plat::FailWith<SC_HANDLE>(ERROR_CANTWRITE);
  }
  return InsertScHandle({true, config.name, *granted});
}

SERVICE_STATUS PlainStatus(const SERVICE_STATUS_PROCESS& s) {
  return {s.dwServiceType,   s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
          s.dwCheckPoint, s.dwWaitHint};
}

std::vector<std::u16string> MultiTexts(LPCWSTR list) {
  std::vector<std::u16string> texts;
  if (list == nullptr) return texts;
  // Each text starts right after the previous terminator, and an empty text ends the list; e.g.
  // "a\0bc\0\0" gives {"a", "bc"}.
  for (const char16_t* at = list; *at != u'\0'; at += texts.back().size() + 1) texts.emplace_back(at);
  return texts;
}

std::size_t TextBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

std::size_t ListBytes(const std::vector<std::u16string>& texts) {
  // Starts with the list's closing terminator; e.g. {"a", "bc"} takes 2 + 4 + 6 = 12 bytes.
  std::size_t bytes = sizeof(char16_t);
  for (const auto& text : texts) bytes += TextBytes(text);
  return bytes;
}

LPWSTR TextPacker::Put(std::u16string_view text) {
  auto* start = reinterpret_cast<LPWSTR>(at_);
  // The copy is skipped for an empty text, whose data() may be null; the terminator is still
  // written.
  if (!text.empty()) std::memcpy(at_, text.data(), text.size() * sizeof(char16_t));
  std::memset(at_ + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  at_ += TextBytes(text);
  return start;
}

LPWSTR TextPacker::PutList(const std::vector<std::u16string>& texts) {
  auto* start = reinterpret_cast<LPWSTR>(at_);
  for (const auto& text : texts) Put(text);
  // The empty text writes the closing terminator of the list.
  Put({});
  return start;
}

}  // namespace plat::svc
