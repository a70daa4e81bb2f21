// The host's services of a machine root: what their records said, kept in the registry
// under HKLM "SOFTWARE\Halvex\WEXAHOST\Services\<name>" (64-bit view).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace wexa {

struct ServiceConfig {
  std::u16string name;
  std::u16string group;
  std::u16string module;  // the module's full file name
  std::u16string serviceClass;
};

// The fields of an 80-byte record; nothing for a record of another size or without a
// name or a module, or whose name could not name a key.
std::optional<ServiceConfig> ReadRecord(const BYTE* record);

// Creates the service or brings it up to date: a Win32 code.
DWORD StoreService(const ServiceConfig& config);
// The service as stored; nothing when unknown.
std::optional<ServiceConfig> LoadService(std::u16string_view name);
// Forgets the service: 0, or 1060 when unknown.
DWORD ForgetService(std::u16string_view name);

}  // namespace wexa
