/*
 * Fills the session properties once per object. SetAppName fixes the application name, finds the
 * common application-data folder, and either reads the application's registry key through
 * ReadSessionProperties or, for the default name only, takes built-in constants through
 * SetDefaultProperties. Both paths end in SetPaths, which joins the relative log and trace paths
 * to the data folder, and SetKeys, which derives the controller, provider and settings key names
 * from one application key.
 */
#include "shared/logging/etw_app_properties.h"

#include "shared/registry/obfuscated_reg_key.h"

#include <shlobj.h>
#include <win32/text/casefold.h>

namespace ETWLogging::internal {
namespace {

// The name used when none is given, and the only one with built-in defaults.
constexpr WCHAR kDefaultApplication[] = u"RQN";
constexpr WCHAR kDefaultApplicationKey[] = u"SOFTWARE\\Halvex\\Logging";
constexpr WCHAR kDefaultLogPath[] = u"\\Halvex\\HVLOGS";
constexpr WCHAR kDefaultEtlPath[] = u"\\Halvex\\HVLOGS\\ETW";
constexpr WCHAR kDefaultSessionName[] = u"Halvex.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";
constexpr WCHAR kDefaultOwnerMutexName[] = u"Global\\Halvex.{0696D115-BE52-46c3-BFEE-D73A305B6581}";
// {491FB070-54CC-11E0-B8AF-0800200C9A66}
constexpr GUID kDefaultSessionId = {0x491FB070, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
constexpr GUID kDefaultProviderId = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// A scrambled subkey of the application key, opened for reading.
bool OpenScrambled(Fennrock::CRegKey& applicationKey, LPCWSTR name, Fennrock::CObfuscatedRegKey& key) {
  return key.Open(applicationKey.GetHandle(), name, KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

// An optional path value: the fallback when it is missing.
std::u16string OptionalText(Fennrock::CRegKey& key, LPCWSTR name, const WCHAR* fallback) {
  std::u16string value;
  // Any failure to read the value, not only a missing one, gives the fallback.
  return key.QueryStringValueToString(name, value) == ERROR_SUCCESS ? value : std::u16string(fallback);
}

}  // namespace

bool ETWAppProperties::SetAppName(LPCWSTR name) {
  // The name is set once: a second call fails and leaves the properties untouched, even when the
  // first call failed after storing the name.
  if (m_applicationName) return false;
  m_applicationName = name != nullptr && *name != 0 ? std::u16string(name) : std::u16string(kDefaultApplication);
  // A data folder already known is kept; a failed lookup fails the call with the name already
  // stored.
  if (m_dataFolder.empty() && GetProgramDataFolder(m_dataFolder) != ERROR_SUCCESS) return false;
  std::u16string keyPath;
  GetAppRegistryKey(keyPath);
  Fennrock::CRegKey applicationKey;
  // A key that cannot be opened, for any reason, leads to the defaults, which only the default
  // name accepts.
  if (applicationKey.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS)
    return ReadSessionProperties(m_dataFolder, applicationKey);
  return SetDefaultProperties(m_dataFolder);
}

DWORD ETWAppProperties::GetProgramDataFolder(std::u16string& folder) {
  WCHAR path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  // A failed HRESULT comes back as its DWORD bits, so success is told only by comparing with
  // ERROR_SUCCESS.
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  folder = path;
  return ERROR_SUCCESS;
}

bool ETWAppProperties::ReadSessionProperties(const std::u16string& dataFolder, Fennrock::CRegKey& applicationKey) {
  Fennrock::CObfuscatedRegKey session;
  Fennrock::CObfuscatedRegKey provider;
  Fennrock::CObfuscatedRegKey controller;
  // All three subkeys and all five required values must be read; any miss fails before paths or
  // keys are set, though values read so far stay in the members.
  if (!OpenScrambled(applicationKey, u"Session", session) || !OpenScrambled(applicationKey, u"Provider", provider) ||
      !OpenScrambled(applicationKey, u"Controller", controller))
    return false;
  if (session.QueryGUIDValue(u"Session ID Guid", m_sessionId) != ERROR_SUCCESS ||
      session.QueryStringValueToString(u"Session Name", m_sessionName) != ERROR_SUCCESS ||
      provider.QueryGUIDValue(u"Provider Guid", m_providerId) != ERROR_SUCCESS ||
      controller.QueryStringValueToString(u"Owner Mutex Name", m_ownerMutexName) != ERROR_SUCCESS ||
      controller.QueryStringValueToString(u"Controller Path", m_controllerPath) != ERROR_SUCCESS)
    return false;
  SetPaths(dataFolder, OptionalText(session, u"Log Path", kDefaultLogPath),
           OptionalText(session, u"ETL Path", kDefaultEtlPath));
  std::u16string applicationKeyPath;
  // Rebuilt from the registry root and the application name, the same path SetAppName opened.
  GetAppRegistryKey(applicationKeyPath);
  SetKeys(applicationKeyPath);
  return true;
}

bool ETWAppProperties::SetDefaultProperties(const std::u16string& dataFolder) {
  // The default name matches regardless of case.
  if (!m_applicationName || !plat::EqualsNoCase(*m_applicationName, kDefaultApplication)) return false;
  m_sessionId = kDefaultSessionId;
  m_sessionName = kDefaultSessionName;
  m_providerId = kDefaultProviderId;
  m_ownerMutexName = kDefaultOwnerMutexName;
  m_controllerPath.clear();
  SetPaths(dataFolder, kDefaultLogPath, kDefaultEtlPath);
  SetKeys(kDefaultApplicationKey);
  return true;
}

void ETWAppProperties::GetEtlFileName(std::u16string& name) { name = u"hvlogs.etl"; }

void ETWAppProperties::GetRegistryRoot(std::u16string& root) { root = u"SOFTWARE\\Halvex.logging"; }

void ETWAppProperties::GetAppRegistryKey(std::u16string& key, LPCWSTR subkey) {
  GetRegistryRoot(key);
  // Root R and name N give "R\\N"; with subkey "S", "R\\N\\S".
  key += u"\\" + m_applicationName.value_or(u"");
  if (subkey != nullptr) key += u"\\" + std::u16string(subkey);
}

void ETWAppProperties::SetPaths(const std::u16string& dataFolder, const std::u16string& logPath,
                                const std::u16string& etlPath) {
  m_dataFolder = dataFolder;
  // Relative paths are appended as they are, so they need their own leading backslash, as the
  // defaults have.
  m_logPath = dataFolder + logPath;
  m_traceFileFolder = dataFolder + etlPath;
  std::u16string fileName;
  GetEtlFileName(fileName);
  m_traceFile = m_traceFileFolder + u"\\" + fileName;
}

void ETWAppProperties::SetKeys(const std::u16string& applicationKey) {
  m_registryRoot = HKEY_LOCAL_MACHINE;
  m_applicationKey = applicationKey;
  m_controllerKey = applicationKey + u"\\Controller";
  m_providerKey = applicationKey + u"\\Provider";
  m_settingsKey = applicationKey;
}

}  // namespace ETWLogging::internal
