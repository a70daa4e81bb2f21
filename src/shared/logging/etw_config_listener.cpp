/*
 * Keeps its own copy of the properties and one logger it does not own. Each configuration change
 * sets the session's enable state and level, then layers the registry values of the provider key
 * and its group and component subkeys over them.
 */
#include "shared/logging/etw_config_listener.h"

namespace ETWLogging {

CETWConfigurationListener::CETWConfigurationListener(const internal::ETWAppProperties& properties)
    : m_properties(properties) {}

void CETWConfigurationListener::OnConfigurationChanged(bool enabled, DWORD level, DWORD) {
  // Before Attach, changes are ignored.
  if (m_logger == nullptr) return;
  m_logger->SetEnabled(enabled);
  m_logger->SetSeverity(level);
  HKEY root = nullptr;
  std::u16string providerKey;
  GetProviderKey(root, providerKey);
  std::u16string group;
  std::u16string component;
  m_logger->GetGroupName(group);
  m_logger->GetComponentName(component);
  ReadRegistrySettings(root, providerKey);
  // Order matters: the component subkey is read last so its values win; a subkey that cannot be
  // opened is skipped.
  ReadRegistrySettings(root, providerKey + u"\\" + group);
  ReadRegistrySettings(root, providerKey + u"\\" + component);
}

bool CETWConfigurationListener::Attach(CLoggingIf* logger) {
  if (m_logger != nullptr || logger == nullptr) return false;
  m_logger = logger;
  return true;
}

void CETWConfigurationListener::GetProviderKey(HKEY& root, std::u16string& path) {
  root = m_properties.RegistryRoot();
  path = m_properties.ProviderKey();
}

void CETWConfigurationListener::ReadRegistrySettings(HKEY root, const std::u16string& path) {
  Fennrock::CRegKey key;
  if (key.Open(root, path.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return;
  DWORD value = 0;
  if (key.QueryDWORDValue(u"Enable", value) == ERROR_SUCCESS) m_logger->SetEnabled(value != 0);
  if (key.QueryDWORDValue(u"Severity", value) == ERROR_SUCCESS) m_logger->SetSeverity(value);
}

}  // namespace ETWLogging
