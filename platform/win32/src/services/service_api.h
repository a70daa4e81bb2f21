// What the service manager's calls share: failing with a last error, resolving handles
// with the rights a call needs, and packing texts after a record in a caller's buffer.
#pragma once

#include <win32/kernel/lasterror.h>

#include "files/file_common.h"
#include "services/service_database.h"
#include "services/service_handles.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace plat::svc {

// The manager behind a handle that holds every right in `needed`; nothing, with
// ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED, otherwise.
std::optional<ScHandle> ManagerOf(SC_HANDLE handle, DWORD needed);
// The service behind a handle that holds every right in `needed`; nothing, with
// ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED or ERROR_SERVICE_DOES_NOT_EXIST, otherwise.
std::optional<ServiceConfig> ServiceOf(SC_HANDLE handle, DWORD needed);

// A new handle on a recorded service, counted among the handles this process holds, with
// the rights the caller may have (service_security.h); ERROR_ACCESS_DENIED for more.
SC_HANDLE OpenServiceHandle(const ServiceConfig& config, DWORD desiredAccess);

// The first seven fields of a status.
SERVICE_STATUS PlainStatus(const SERVICE_STATUS_PROCESS& status);

// The texts of a double-terminated list (null: none).
std::vector<std::u16string> MultiTexts(LPCWSTR list);

// Bytes a text takes with its terminator, and a list with its closing terminator.
std::size_t TextBytes(std::u16string_view text);
std::size_t ListBytes(const std::vector<std::u16string>& texts);

// Writes terminated texts one after another from `at` on.
class TextPacker {
 public:
  explicit TextPacker(BYTE* at) : at_(at) {}
  LPWSTR Put(std::u16string_view text);
  LPWSTR PutList(const std::vector<std::u16string>& texts);

 private:
  BYTE* at_;
};

}  // namespace plat::svc
