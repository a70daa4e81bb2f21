/*
 * Checks and reads the event-log key: a registry string read enciphered and accepted only as 64
 * hexadecimal digits. The built-in key stands in when the value is absent or unfit.
 */
#include "engine/eventlog/event_log_key.h"

#include "shared/logging/logging.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/ptx_registry.h"
#include "shared/registry/registry_value.h"

#include <algorithm>
#include <cctype>

bool IsEventLogKey(const std::string& key) {
  // std::isxdigit takes upper and lower case; the cast to unsigned char keeps negative chars out
  // of its domain.
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string ReadEventLogKey() {
  std::u16string value;
  const DWORD error = ReadRegistryString(HKEY_LOCAL_MACHINE, kPtxProductKey, kEventLogKeyValue, value, kRegValueEnciphered);
  // A missing value falls back without a log entry.
  if (error == ERROR_FILE_NOT_FOUND) return kDefaultEventLogKey;
  // Each UTF-16 unit is narrowed to a char; the next check rejects any unit above 0x7F, which
  // narrowing would truncate.
  std::string key(value.begin(), value.end());
  if (error != ERROR_SUCCESS || std::any_of(value.begin(), value.end(), [](char16_t c) { return c > 0x7F; }) || !IsEventLogKey(key)) {
    ETW_LOG(2, u"EventLogKey", u"ReadEventLogKey", u"The event-log key in the registry is not 64 hexadecimal digits; the built-in key is used");
    return kDefaultEventLogKey;
  }
  return key;
}
