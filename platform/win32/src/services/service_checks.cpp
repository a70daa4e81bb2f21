/*
 * Validates service names and configurations before they are stored. CheckConfig checks the
 * settings on their own, then the uniqueness of the name and display name against every stored
 * configuration, then looks for a dependency cycle. It returns the first error it finds. All name
 * comparisons ignore case.
 */
#include "services/service_checks.h"

#include <winerror.h>

#include <set>
#include <string_view>

namespace plat::svc {
namespace {

constexpr std::size_t kMaxNameLength = 256;

// C0 and C1 controls and DEL: a line break or tab would split a record of the state file.
bool IsNameControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsDriver(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

bool IsValidType(DWORD type) {
  // The interactive bit is allowed on the two program types; a driver type must match exactly, so
  // a driver with that bit is refused.
  const DWORD program = type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
  if (program == SERVICE_WIN32_OWN_PROCESS || program == SERVICE_WIN32_SHARE_PROCESS) return true;
  return IsDriver(type);
}

bool IsLocalSystem(std::u16string_view account) {
  // An empty account means LocalSystem.
  return account.empty() || EqualsNoCase(account, u"LocalSystem") || EqualsNoCase(account, u".\\LocalSystem");
}

DWORD CheckSettings(const ServiceConfig& c) {
  if (!IsValidType(c.type) || c.start > SERVICE_DISABLED || c.errorControl > SERVICE_ERROR_CRITICAL ||
      c.imagePath.empty())
    return ERROR_INVALID_PARAMETER;
  // Boot and system start, values up to SERVICE_SYSTEM_START, are for drivers only.
  if (c.start <= SERVICE_SYSTEM_START && !IsDriver(c.type)) return ERROR_INVALID_PARAMETER;
  if ((c.type & SERVICE_INTERACTIVE_PROCESS) != 0 && !IsLocalSystem(c.objectName)) return ERROR_INVALID_PARAMETER;
  if (c.displayName.size() > kMaxNameLength) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

DWORD CheckUnique(const ServiceConfig& config, const std::vector<ServiceConfig>& others) {
  for (const auto& other : others) {
    // The service's own stored configuration is skipped, so changing an existing service does not
    // clash with itself.
    if (EqualsNoCase(other.name, config.name)) continue;
    // Names and display names share one space; e.g. a display name equal to another service's name
    // is refused.
    if (EqualsNoCase(other.displayName, config.displayName) || EqualsNoCase(other.name, config.displayName) ||
        EqualsNoCase(other.displayName, config.name))
      return ERROR_DUPLICATE_SERVICE_NAME;
  }
  return ERROR_SUCCESS;
}

// Whether following the dependencies from `config` leads back to it.
bool DependsOnItself(const ServiceConfig& config, const std::vector<ServiceConfig>& others) {
  std::set<std::u16string, LessNoCase> seen;
  std::vector<std::u16string> pending;
  for (const auto& d : config.dependencies)
    if (!d.empty() && d.front() != SC_GROUP_IDENTIFIERW) pending.push_back(d);
  while (!pending.empty()) {
    const std::u16string name = std::move(pending.back());
    pending.pop_back();
    // Reaching the service's own name is a cycle, and because this returns first, only the new
    // dependencies in `config` are followed, never its stored ones.
    if (EqualsNoCase(name, config.name)) return true;
    // Each name is expanded once, which ends the search on cycles that do not pass through the
    // service.
    if (!seen.insert(name).second) continue;
    for (const auto& other : others)
      if (EqualsNoCase(other.name, name))
        for (const auto& d : other.dependencies)
          if (!d.empty() && d.front() != SC_GROUP_IDENTIFIERW) pending.push_back(d);
  }
  return false;
}

}  // namespace

bool IsValidServiceName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\\' || c == u'/' || IsNameControl(c)) return false;
    if (IsLowSurrogate(c)) return false;  // not after a high one
    // A high surrogate must be followed by a low one, which ++i then skips; e.g. D83D DE00 passes,
    // while a lone D83D at the end fails.
    if (IsHighSurrogate(c) && !(i + 1 < name.size() && IsLowSurrogate(name[++i]))) return false;
  }
  return true;
}

// A null pointer is not a valid name.
bool IsValidServiceName(LPCWSTR name) { return name != nullptr && IsValidServiceName(std::u16string_view(name)); }

DWORD CheckConfig(const ServiceConfig& config) {
  if (const DWORD error = CheckSettings(config); error != ERROR_SUCCESS) return error;
  const auto others = ReadAllConfigs();
  if (const DWORD error = CheckUnique(config, others); error != ERROR_SUCCESS) return error;
  return DependsOnItself(config, others) ? ERROR_CIRCULAR_DEPENDENCY : ERROR_SUCCESS;
}

}  // namespace plat::svc
