// The session properties of the logging system: the trace session's name and id, the
// provider id, the trace files and the registry keys of the settings, from the
// scrambled registry values of the application's key or, for the default application
// "RQN" without a key, from built-in defaults. The logger needs only the provider id and
// the provider key; the rest serves the trace controller.
#pragma once

#include "shared/registry/reg_key.h"

#include <windows.h>

#include <optional>
#include <string>

namespace ETWLogging::internal {

class ETWAppProperties {
 public:
  ETWAppProperties() = default;
  ETWAppProperties(const ETWAppProperties&) = default;
  ETWAppProperties& operator=(const ETWAppProperties&) = default;
  virtual ~ETWAppProperties() = default;

  // Names the application ("RQN" for null or empty) and reads its properties: from
  // HKLM "SOFTWARE\Halvex.logging\<name>" when that key exists, else the defaults, which
  // only "RQN" has. False when a name was set before or the properties are missing.
  virtual bool SetAppName(LPCWSTR name);
  // The common application-data folder; 0 or the failure's code.
  virtual DWORD GetProgramDataFolder(std::u16string& folder);
  // The values of the subkeys "Session", "Provider" and "Controller" of the open
  // application key, read as scrambled values; "Log Path" and "ETL Path" may be missing.
  virtual bool ReadSessionProperties(const std::u16string& dataFolder, Fennrock::CRegKey& applicationKey);
  virtual bool SetDefaultProperties(const std::u16string& dataFolder);
  virtual void GetEtlFileName(std::u16string& name);
  virtual void GetRegistryRoot(std::u16string& root);
  // The registry root, the application name and, when given, the subkey.
  virtual void GetAppRegistryKey(std::u16string& key, LPCWSTR subkey = nullptr);

  const std::u16string& ApplicationName() const { return m_applicationName.value(); }
  const GUID& SessionId() const { return m_sessionId; }
  const std::u16string& SessionName() const { return m_sessionName; }
  const GUID& ProviderId() const { return m_providerId; }
  const std::u16string& OwnerMutexName() const { return m_ownerMutexName; }
  const std::u16string& LogPath() const { return m_logPath; }
  const std::u16string& TraceFileFolder() const { return m_traceFileFolder; }
  const std::u16string& TraceFile() const { return m_traceFile; }
  const std::u16string& ControllerPath() const { return m_controllerPath; }
  HKEY RegistryRoot() const { return m_registryRoot; }
  const std::u16string& ApplicationKey() const { return m_applicationKey; }
  const std::u16string& ControllerKey() const { return m_controllerKey; }
  const std::u16string& ProviderKey() const { return m_providerKey; }
  const std::u16string& SettingsKey() const { return m_settingsKey; }

 private:
  // The trace files below the data folder, from the paths relative to it.
  void SetPaths(const std::u16string& dataFolder, const std::u16string& logPath, const std::u16string& etlPath);
  void SetKeys(const std::u16string& applicationKey);

  std::optional<std::u16string> m_applicationName;
  std::u16string m_dataFolder;
  GUID m_sessionId{};
  std::u16string m_sessionName;
  GUID m_providerId{};
  std::u16string m_ownerMutexName;
  std::u16string m_logPath;
  std::u16string m_traceFileFolder;
  std::u16string m_traceFile;
  std::u16string m_controllerPath;
  HKEY m_registryRoot = HKEY_LOCAL_MACHINE;
  std::u16string m_applicationKey;
  std::u16string m_controllerKey;
  std::u16string m_providerKey;
  std::u16string m_settingsKey;
};

}  // namespace ETWLogging::internal
