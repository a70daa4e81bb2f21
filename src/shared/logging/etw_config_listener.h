// Applies a trace session's enable state and the registry's "Enable" and "Severity"
// values to a logger: the provider key, then its subkey of the logger's group, then
// the subkey of its component, each later one overriding the earlier.
#pragma once

#include "shared/logging/etw_app_properties.h"
#include "shared/logging/logging_if.h"

#include <string>

namespace ETWLogging {

class CETWConfigurationListener : public LoggingConfigListenerIf {
 public:
  explicit CETWConfigurationListener(const internal::ETWAppProperties& properties);

  // Sets the logger's enabled flag and severity, then reads the registry settings.
  // The flags are not used.
  void OnConfigurationChanged(bool enabled, DWORD level, DWORD flags) override;
  ~CETWConfigurationListener() override = default;
  // Sets the logger to configure, once; false when one is set or `logger` is null.
  virtual bool Attach(CLoggingIf* logger);
  virtual void GetProviderKey(HKEY& root, std::u16string& path);
  // A 32-bit "Enable" sets the enabled flag (non-zero: on), a 32-bit "Severity" the
  // severity; missing values change nothing.
  virtual void ReadRegistrySettings(HKEY root, const std::u16string& path);

 private:
  internal::ETWAppProperties m_properties;
  CLoggingIf* m_logger = nullptr;  // not owned
};

}  // namespace ETWLogging
