// The file logger's configuration: section "Config" of the module's "log.ini" and of
// the "log.ini" of all modules, every value a scrambled integer.
#include "shared/logging/file_logger.h"
#include "shared/os/file_system.h"
#include "shared/logging/obfuscated_ini_reader.h"

#include <optional>

namespace ETWLogging {
namespace {

constexpr WCHAR kSection[] = u"Config";

struct ConfigKey {
  const WCHAR* name;
  int defaultValue;
  std::optional<int> lowest;  // the valid values; none: any
  std::optional<int> highest;

  bool IsValid(int value) const { return (!lowest || value >= *lowest) && (!highest || value <= *highest); }
};

// In the order they are read.
const ConfigKey kEnable{u"Enable", 1, {}, {}};
const ConfigKey kMaxSize{u"MaxSize", kDefaultMaxSize, kDefaultMaxSize, kLargestMaxSize};
const ConfigKey kMaxEntries{u"MaxEntries", kDefaultMaxEntries, kFewestEntries, kMostEntries};
const ConfigKey kSeverity{u"Severity", kDefaultSeverity, 0, kLevelMax};
const ConfigKey kOptions{u"Options", kDefaultOptions, {}, {}};

// The value to apply: the module's valid value, else the global one, else the default.
// An invalid value is replaced by the default in its file; nothing when that write
// fails (the setting then stays as it is).
std::optional<int> DetermineValue(const ConfigKey& key, Fennrock::CObfuscatedIniReader& module,
                                  Fennrock::CObfuscatedIniReader& global) {
  int value = 0;
  if (module.GetInt(kSection, key.name, value)) {
    if (key.IsValid(value)) return value;
    if (!module.WriteInt(kSection, key.name, key.defaultValue)) return std::nullopt;
  }
  if (global.GetInt(kSection, key.name, value)) {
    if (key.IsValid(value)) return value;
    if (!global.WriteInt(kSection, key.name, key.defaultValue)) return std::nullopt;
  }
  return key.defaultValue;
}

}  // namespace

void CLogging::ReadConfiguration() {
  if (!Fennrock::IsFile(m_moduleConfigPath.c_str()) && !Fennrock::IsFile(m_globalConfigPath.c_str())) return;
  Fennrock::CObfuscatedIniReader module(true);
  Fennrock::CObfuscatedIniReader global(true);
  module.Load(m_moduleConfigPath);
  global.Load(m_globalConfigPath);
  if (const auto value = DetermineValue(kEnable, module, global)) m_enabled = *value != 0;
  if (const auto value = DetermineValue(kMaxSize, module, global)) SetMaxSize(static_cast<DWORD>(*value));
  if (const auto value = DetermineValue(kMaxEntries, module, global)) SetMaxEntries(static_cast<DWORD>(*value));
  if (const auto value = DetermineValue(kSeverity, module, global)) m_severity = static_cast<DWORD>(*value);
  if (const auto value = DetermineValue(kOptions, module, global)) m_options = static_cast<DWORD>(*value);
}

}  // namespace ETWLogging
