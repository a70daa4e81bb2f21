// The engine's bulk rewrites of its settings from other settings files: the pre-scan's
// application rules, the OEM configuration with the core and customised files merged into
// the default and runtime settings, and one customised file merged into a target.
#include "engine/core/ptx_core.h"

#include "shared/logging/fennrock_logger.h"
#include "shared/settings/settings_file_path.h"
#include "shared/settings/settings_file_replace.h"
#include "shared/util/ptx_util.h"

#include <win32/text/casefold.h>

#include <set>

namespace {

std::u16string SettingsPath(DWORD type) {
  WCHAR path[MAX_PATH] = {};
  GetSettingsFilePath(path, type);
  return path;
}

// The name by which the pre-scan merge knows a program: its long path, lower-cased. A
// path whose long form cannot be had (the program is not there) stands for itself, so
// that programs that are not there are not all taken for one.
std::u16string ProgramKey(const std::u16string& path) {
  WCHAR longPath[MAX_PATH] = {};
  const DWORD length = GetLongPathNameW(path.c_str(), longPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return plat::ToLower(path);
  return plat::ToLower(std::u16string_view(longPath, length));
}

}  // namespace

// Replaces the settings file `target` by a copy of `source`; the old file stays when the
// copy cannot be made (a missing or unreadable source never leaves no file at all).
bool CPTXCore::ReplaceSettingsFile(DWORD target, DWORD source) {
  const std::u16string targetPath = SettingsPath(target);
  const std::u16string sourcePath = SettingsPath(source);
  if (ReplaceSettingsFileWithCopy(sourcePath.c_str(), targetPath.c_str())) {
    CFireCore::Log(3, u"Replaced %s with %s", targetPath, sourcePath);
    return true;
  }
  const DWORD error = GetLastError();
  CFireCore::Log(4, u"Failed to replace %s with %s: 0x%x %s ", targetPath, sourcePath, HRESULT_FROM_WIN32(error),
                 Fennrock::FormatSystemMessage(error));
  return false;
}

void CPTXCore::MergePostScanSettings() {
  CPTXSettings postScan(FALSE, PTX_SETTINGS_POSTSCAN, FALSE);
  if (FAILED(postScan.Read())) return;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    std::set<std::u16string> scanned;
    for (const auto& rule : postScan.appRules) scanned.insert(ProgramKey(rule->path));
    // The pre-scan's rules first, then the runtime rules of other programs in their order.
    for (auto& rule : settings.appRules) {
      if (scanned.count(ProgramKey(rule->path)) == 0) postScan.appRules.push_back(std::move(rule));
    }
    settings.appRules = std::move(postScan.appRules);
    // The post-scan file goes only once its rules are saved: a failed save is merged again
    // at the next request.
    if (SUCCEEDED(settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE))) DeleteSettingsFile(PTX_SETTINGS_POSTSCAN);
    RebuildSettingsCaches();
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_APPLICATION);
}

void CPTXCore::MergeOemSettings() {
  // Without an OEM file (or when it cannot be copied) the old default file stays, and the
  // core and customised files are merged all the same.
  ReplaceSettingsFile(PTX_SETTINGS_DEFAULT, PTX_SETTINGS_OEM);
  MergeCustomizedSettings(PTX_SETTINGS_CORE, PTX_SETTINGS_DEFAULT);
  DWORD mask = MergeCustomizedSettings(PTX_SETTINGS_CORE, PTX_SETTINGS_RUNTIME);
  MergeCustomizedSettings(PTX_SETTINGS_CUSTOM, PTX_SETTINGS_DEFAULT);
  mask |= MergeCustomizedSettings(PTX_SETTINGS_CUSTOM, PTX_SETTINGS_RUNTIME);
  MarkSettingsDirty(TRUE, mask);
  FireSettingsChanged(mask);
}

DWORD CPTXCore::MergeCustomizedSettings(DWORD sourceType, DWORD targetType) {
  const std::u16string sourcePath = SettingsPath(sourceType);
  if (GetFileAttributesW(sourcePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    CFireCore::Log(3, u"[PTXCore] Customized settings data file (%s) is not present", sourcePath);
    return 0;
  }
  CFireCore::Log(3, u"[PTXCore] Prepare merging customized settings data from %s to %s", sourcePath,
                 SettingsPath(targetType));
  DWORD mask = 0;
  CPTXSettings source(FALSE, sourceType, FALSE);
  if (const HRESULT read = source.Read(); FAILED(read)) {
    CFireCore::Log(4, u"[PTXCore] Failed to load customized settings data loaded from %s, error: 0x%x", sourcePath,
                   read);
  } else {
    CSettingsGuard guard;
    LockSettings(guard, FALSE);
    const bool intoRuntime = targetType == PTX_SETTINGS_RUNTIME && m_pSettings != nullptr;
    std::unique_ptr<CPTXSettings> target =
        intoRuntime ? std::move(m_pSettings) : std::make_unique<CPTXSettings>(FALSE, targetType, TRUE);
    MergeInto(source, sourcePath, *target, mask);
    // A merge that brought nothing saves nothing: a save with mask 0 would clear changes
    // still waiting for their push.
    if (mask != 0) target->Save(mask, 0, FALSE);
    if (intoRuntime) {
      m_pSettings = std::move(target);
      RebuildSettingsCaches();
    }
  }
  CFireCore::Log(3, u"[PTXCore] Finished merging customized settings data from %s", sourcePath);
  return mask;
}

void CPTXCore::MergeInto(CPTXSettings& source, const std::u16string& sourcePath, CPTXSettings& target, DWORD& mask) {
  CFireCore::Log(3, u"[PTXCore] %d app rules were read from %s", static_cast<DWORD>(source.appRules.size()),
                 sourcePath);
  for (const auto& rule : source.appRules) {
    CPTXUtil::ExpandEnvironmentPath(rule->path);
    if (!rule->ComputeHash()) continue;
    if (target.AddOrUpdateAppRule(rule.get(), false) != nullptr) {
      CFireCore::Log(3, u"[PTXCore] Added cusmozied app for %s, md5=%s, permission=%d, solvique=%d", rule->path,
                     rule->md5Text, rule->permission, rule->enableSq);
    }
  }
  if (!source.appRules.empty()) mask |= PTX_SETTINGS_DIRTY_APPLICATION;

  CFireCore::Log(3, u"[PTXCore] %d system service port rules were read from %s",
                 static_cast<DWORD>(source.sysPorts.size()), sourcePath);
  for (auto& port : source.sysPorts) {
    CSystemServicePort* same = nullptr;
    for (const auto& existing : target.sysPorts) {
      if (_wcsicmp(existing->resourceId.c_str(), port->resourceId.c_str()) == 0) {
        same = existing.get();
        break;
      }
    }
    if (same == nullptr) {
      target.sysPorts.push_back(std::move(port));
    } else if (!same->modified) {
      same->Assign(*port);
    }
  }
  if (!source.sysPorts.empty()) mask |= PTX_SETTINGS_DIRTY_SERVICEPORTS;

  CFireCore::Log(3, u"[PTXCore] %d IP rules were read from %s", static_cast<DWORD>(source.ipRules.size()), sourcePath);
  for (auto& rule : source.ipRules) {
    std::erase_if(target.ipRules, [&](const std::unique_ptr<CPTXIPRule>& existing) { return existing->IsSameRange(*rule); });
    target.ipRules.push_back(std::move(rule));
  }
  if (!source.ipRules.empty()) mask |= PTX_SETTINGS_DIRTY_IP;
}
