// The permission commands other products of the suite send about a program: set its
// external permission, delete it, or have the user asked again. The engine records who
// set a permission and keeps a user's own later choice.
#include "engine/core/ptx_core.h"

#include "shared/logging/log_names.h"
#include "shared/settings/settings_file_path.h"

#include <win32/text/casefold.h>

#include <algorithm>

namespace {

constexpr LONG kSetExternal = 0;
constexpr LONG kDelete = 1;
constexpr LONG kAskAgain = 2;
// The high 16 bits of "permissionexernal".
constexpr DWORD kSetByCommand = 1;
constexpr DWORD kChangedByUser = 2;
constexpr DWORD kAskAgainPermission = PERMISSION_BLOCK_OR_ASK | FLAG_FORCE_DECIDER;

DWORD ExternalState(const CPTXAppRule& rule) { return rule.externalPermission >> 16; }

// The first rule of the program, by path in any letter case.
std::vector<std::unique_ptr<CPTXAppRule>>::iterator FindByPath(std::vector<std::unique_ptr<CPTXAppRule>>& rules,
                                                               const std::u16string& path) {
  return std::find_if(rules.begin(), rules.end(),
                      [&](const std::unique_ptr<CPTXAppRule>& rule) { return plat::EqualsNoCase(rule->path, path); });
}

}  // namespace

HRESULT CPTXCore::UpdateApplicationPermission(LPCWSTR path, LONG command, LONG permission, LPCWSTR source) {
  const std::u16string target = path != nullptr ? path : u"";
  const std::u16string from = source != nullptr ? source : u"";
  CFireCore::Log(3, u"[PTXCore] Command %d received from %s to update permission of %s to %d", command, from, target,
                 permission);
  // An unknown command changes nothing (not even a rule made for it in memory, which a
  // later save would write).
  if (command != kDelete && command != kSetExternal && command != kAskAgain) {
    CFireCore::Log(4, u"[PTXCore] Unknown command %d received", command);
    return E_INVALIDARG;
  }
  CSettingsGuard guard;
  CPTXSettings& settings = *LockSettings(guard, TRUE);
  auto found = FindByPath(settings.appRules, target);
  CPTXAppRule* rule = found != settings.appRules.end() ? found->get() : nullptr;
  bool changed = false;

  if (command == kDelete) {
    if (rule != nullptr && ExternalState(*rule) == kChangedByUser) {
      CFireCore::Log(3, u"[PTXCore] Application rule %s has overwritten flag set, we will only clear external permission",
                     target);
      rule->externalPermission = 0;
      rule->productName.clear();
      changed = true;
    } else if (rule != nullptr) {
      CFireCore::Log(3, u"[PTXCore] Application rule will be deleted for %s", target);
      settings.appRules.erase(found);
      rule = nullptr;
      changed = true;
    }
  } else {
    if (rule == nullptr) {
      std::unique_ptr<CPTXAppRule> created = CPTXAppRule::CreateForPath(target, static_cast<DWORD>(permission), 0);
      created->system = 0;
      rule = created.get();
      settings.appRules.push_back(std::move(created));
    }
    if (command == kSetExternal) {
      if (ExternalState(*rule) == kChangedByUser) {
        CFireCore::Log(3, u"[PTXCore] User has overwritten permission for %s, new permission will be ignored", target);
      } else {
        const DWORD old = rule->externalPermission & 0xFFFF;
        CFireCore::Log(3, u"[PTXCore] External permission %d %s will be set for %s, old external permission is %d %s",
                       permission, GetPermissionName(static_cast<DWORD>(permission)), target, old,
                       GetPermissionName(old));
        rule->externalPermission = (static_cast<DWORD>(permission) & 0xFFFF) | (kSetByCommand << 16);
        rule->permission = static_cast<DWORD>(permission);
      }
      rule->productName = from;
    } else {
      CFireCore::Log(3, u"[PTXCore] Application %s will be prompted the next time", target);
      rule->permission = kAskAgainPermission;
      rule->externalPermission = kAskAgainPermission | (kSetByCommand << 16);
    }
    rule->blockedProcessId = 0;
    changed = true;
  }

  // The default settings follow, so that a reset to them keeps the command. A default file
  // that exists but cannot be read is left alone: saving over it would keep only this rule.
  if (CPTXSettings* defaults = DefaultSettingsForCommand()) {
    auto inDefaults = FindByPath(defaults->appRules, target);
    bool defaultsChanged = false;
    if (command == kDelete) {
      if (inDefaults != defaults->appRules.end()) {
        CFireCore::Log(3, u"[PTXCore] Application rule will be deleted for %s in default settings", target);
        defaults->appRules.erase(inDefaults);
        defaultsChanged = true;
      }
    } else if (command == kSetExternal && inDefaults != defaults->appRules.end()) {
      CFireCore::Log(3, u"[PTXCore] Application rule will be updated for %s in default settings", target);
      (*inDefaults)->CopyFrom(*rule);
      defaultsChanged = true;
    } else {
      defaults->appRules.push_back(std::make_unique<CPTXAppRule>(*rule));
      defaultsChanged = true;
    }
    if (defaultsChanged) SaveDefaultSettingsOfCommand();
  }

  if (!changed) return S_FALSE;
  settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE);
  RebuildSettingsCaches();
  guard.Leave();
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_APPLICATION);
  return S_OK;
}

CPTXSettings* CPTXCore::DefaultSettingsForCommand() {
  WCHAR path[MAX_PATH];
  GetSettingsFilePath(path, PTX_SETTINGS_DEFAULT);
  // Stamped before the read: a file changed meanwhile is read again next time.
  const SettingsFileStamp stamp = StampSettingsFile(path);
  if (m_commandDefaults && stamp == m_commandDefaultsStamp) return m_commandDefaults.get();
  m_commandDefaults.reset();
  auto defaults = std::make_unique<CPTXSettings>(TRUE, PTX_SETTINGS_DEFAULT, FALSE);
  if (const HRESULT read = defaults->Read(); FAILED(read) && read != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    CFireCore::Log(4, u"[PTXCore] The default settings could not be read (0x%x) and are left as they are", read);
    return nullptr;
  }
  m_commandDefaults = std::move(defaults);
  m_commandDefaultsStamp = stamp;
  return m_commandDefaults.get();
}

void CPTXCore::SaveDefaultSettingsOfCommand() {
  if (FAILED(m_commandDefaults->Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE))) {
    m_commandDefaults.reset();
    return;
  }
  // The service saves the default settings it is handed with every change bit: what a
  // read of the file would now give.
  if (m_commandDefaults->SavedThroughService()) m_commandDefaults->dirtyMask = PTX_SETTINGS_DIRTY_ALL;
  WCHAR path[MAX_PATH];
  GetSettingsFilePath(path, PTX_SETTINGS_DEFAULT);
  m_commandDefaultsStamp = StampSettingsFile(path);
}
