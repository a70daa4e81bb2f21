// The application rules the engine keeps itself: the default applications, the rules of
// decided application events and the copy of the rules the process check reads.
#include "engine/core/ptx_core.h"

#include "reputation/qxapi_helper.h"
#include "shared/os/file_system.h"

#include <comdef.h>
#include <qxapi/qxapi.h>
#include <shlwapi.h>
#include <win32/text/casefold.h>

#include <cstring>

namespace {

// Stored in a rule's blockedProcessId when no process of the blocked program is known; it has the
// same bit pattern as -1.
constexpr DWORD kUnknownBlockedProcess = 0xFFFFFFFF;  // "blockedprocid" -1
// A program with either community bit set counts as rated bad. Such a program is never added as a
// default application, and a block of it records kUnknownBlockedProcess instead of the event's
// process id.
constexpr DWORD kQxRatedBad = HVQX_APP_DENY | HVQX_APP_EXPLOIT;

// Calls a Windows folder query such as GetSystemDirectoryW. A failed call returns 0, which gives
// an empty string. A length of MAX_PATH or more means the buffer was too small, and that also
// gives an empty string.
std::u16string FolderPath(UINT (*folder)(LPWSTR, UINT)) {
  WCHAR buffer[MAX_PATH] = {};
  const UINT length = folder(buffer, MAX_PATH);
  return std::u16string(buffer, length < MAX_PATH ? length : 0);
}

}  // namespace

// Adds the system programs, the browser and the host process as full-permission rules. A non-empty
// browserPath wins over the registered http handler and is cut to MAX_PATH characters.
HRESULT CPTXCore::AddDefaultApplications(const std::u16string& browserPath) {
  for (LPCWSTR name : {u"services.exe", u"svchost.exe", u"lsass.exe", u"userinit.exe", u"wininit.exe",
                       u"winlogon.exe"})
    AddSystemApplication(name);

  std::u16string browser;
  if (!browserPath.empty()) {
    browser = browserPath.substr(0, MAX_PATH);
    CFireCore::Log(1, u"Default browser passed in: %s", browser);
  } else {
    WCHAR buffer[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH + 1;
    // ASSOCF_NOTRUNCATE makes a too-small buffer fail instead of returning a cut path. The size
    // counts the terminator, hence MAX_PATH + 1.
    const HRESULT hr = AssocQueryStringW(ASSOCF_VERIFY | ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, u"http", u"open",
                                         buffer, &size);
    if (SUCCEEDED(hr) && buffer[0] != 0) {
      browser = buffer;
      CFireCore::Log(1, u"AssocQueryString returned default browser: %s", browser);
    } else {
      CFireCore::Log(4, u"Failed to get http open command from AssocQueryString: 0x%x %s", hr,
                     _com_error(hr).ErrorMessage());
    }
  }
  if (!browser.empty()) AddDefaultApplication(browser, FALSE, PERMISSION_FULL);

  WCHAR host[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, host, MAX_PATH);
  CSettingsGuard guard;
  CPTXSettings& settings = *LockSettings(guard, TRUE);
  // The host process is added directly under the lock, with community permission 1 and without the
  // existence and reputation checks. Settings are saved only when AddApplication reports an
  // addition; otherwise the result is S_OK.
  if (settings.AddApplication(host, FALSE, PERMISSION_FULL, 1))
    return settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE);
  return S_OK;
}

// Returns TRUE only if the file exists, is not rated bad, and AddApplication reports an addition.
// It does not save the settings itself.
BOOL CPTXCore::AddDefaultApplication(const std::u16string& path, BOOL isSystem, DWORD permission) {
  if (!Fennrock::IsFile(path.c_str())) {
    CFireCore::Log(1, u"Trying to add default application \"%s\" which doesn't exist", path);
    return FALSE;
  }
  DWORD community = 0;
  const HRESULT hr = CQXAPIHelper::GetApplicationPermission(path.c_str(), &community, FALSE, FALSE);
  // A failed reputation query counts as no rating (0), so the program is still added.
  if (FAILED(hr)) {
    CFireCore::Log(4, u"Failed to get QX permission for default application \"%s\": 0x%x %s", path, hr,
                   _com_error(hr).ErrorMessage());
    community = 0;
  }
  if ((community & kQxRatedBad) != 0) {
    CFireCore::Log(3, u"Default application \"%s\" is marked as BAD in QX local database", path);
    return FALSE;
  }
  // A zero rating is stored as 1.
  if (community == 0) community = 1;
  CSettingsGuard guard;
  const bool added = LockSettings(guard, TRUE)->AddApplication(path.c_str(), isSystem, permission, community);
  if (added) CFireCore::Log(1, u"Default application \"%s\" is added into rule list", path);
  return added ? TRUE : FALSE;
}

BOOL CPTXCore::AddSystemApplication(LPCWSTR fileName) {
  // Both the system-folder copy and the SysWow64 copy are tried, and either one being added is
  // enough for TRUE.
  const BOOL system = AddDefaultApplication(FolderPath(GetSystemDirectoryW) + u"\\" + fileName, TRUE, PERMISSION_FULL);
  const BOOL wow64 =
      AddDefaultApplication(FolderPath(GetWindowsDirectoryW) + u"\\SysWow64\\" + fileName, TRUE, PERMISSION_FULL);
  return system || wow64 ? TRUE : FALSE;
}

void CPTXCore::CompleteAppEvent(CHvxAppEvent* appEvent) {
  if (appEvent == nullptr) return;
  // held keeps the event alive while ReplyAppEvent and the rule code below use it.
  const CHvxAppEventPtr held = CHvxAppEventPtr::Share(appEvent);
  ReplyAppEvent(appEvent);
  // Only an event that needed a permission and got a nonzero action becomes a rule. The low byte
  // of permission is the permission level.
  if (appEvent->needsPermission && appEvent->action != 0) {
    AddRuleFromAppEvent(appEvent);
    if ((appEvent->permission & 0xFF) == PERMISSION_BLOCK_OR_ASK && IsLogBlockedAppEnabled())
      m_networkEvents.AddBlockedApplication(*appEvent);
  }
  // Independently of the rule above, a reputation verdict of block-and-reset adds an IP rule.
  if (appEvent->needsSqVerdict && appEvent->sqVerdict == FW_ACTION_BLOCK_AND_RESET_CONNECTION)
    AddSolviqueIPRule(appEvent);
}

void CPTXCore::AddRuleFromAppEvent(CHvxAppEvent* appEvent) {
  const DWORD permission = appEvent->permission;
  // A level above PERMISSION_FULL makes no rule and sends no change notice.
  if ((permission & 0xFF) > PERMISSION_FULL) return;
  const DWORD community = appEvent->qxPermission;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    CPTXAppRule* rule = nullptr;
    // A pre-existing rule is found by path in any letter case or by an equal MD5. If none matches,
    // nothing is changed or saved.
    if (appEvent->preExists) {
      for (const auto& candidate : settings.appRules) {
        if (plat::EqualsNoCase(candidate->path, appEvent->path) || candidate->md5Hash == appEvent->md5) {
          rule = candidate.get();
          break;
        }
      }
      if (rule == nullptr) return;
      rule->permission = permission;
      rule->communityPermission = community;
      // The user (or the service for the user) decided over another product's permission.
      if ((rule->externalPermission >> 16) != 0) rule->externalPermission = (rule->externalPermission & 0xFFFF) | 0x20000;
      // The path and hash take the event's values, so the rule follows whichever of the two was
      // different.
      rule->path = appEvent->path;
      rule->md5Hash = appEvent->md5;
      rule->UpdateTextFields();
    } else {
      std::unique_ptr<CPTXAppRule> created =
          CPTXAppRule::CreateForPathAndHash(appEvent->path, permission, community, appEvent->md5);
      // New rules for paths that m_programFolders contains get enableSq 0.
      if (m_programFolders.Contains(appEvent->path)) created->enableSq = 0;
      rule = created.get();
      // The settings take ownership of the rule. rule stays a raw pointer into them, usable only
      // while the guard is held.
      settings.ReplaceAppRule(std::move(created));
    }
    settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE);
    // blockedProcessId is set after Save, under the same lock.
    if ((permission & 0xFF) == PERMISSION_BLOCK_OR_ASK)
      rule->blockedProcessId = (community & kQxRatedBad) != 0 ? kUnknownBlockedProcess : static_cast<DWORD>(appEvent->pid);
    RebuildSettingsCaches();
  }
  // The dirty mark and the change event happen after the guard's scope ends, outside the settings
  // lock.
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_APPLICATION);
}

// Appends copies to rules without clearing it first.
void CPTXCore::CopyAppRules(std::vector<CPTXAppRule>& rules) {
  CSettingsGuard guard;
  const CPTXSettings& settings = *LockSettings(guard, TRUE);
  rules.reserve(rules.size() + settings.appRules.size());
  for (const auto& rule : settings.appRules) rules.emplace_back(*rule);
}
