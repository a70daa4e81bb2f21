// Construction, queries and changes of the settings.
#include "shared/settings/ptx_settings.h"

#include "shared/util/format_string.h"

#include <win32/text/casefold.h>

#include <comdef.h>

#include <algorithm>

namespace {

// Compares all 16 stored bytes, so `bytes` must point at 16 readable bytes.
bool SameBytes(const std::array<BYTE, 16>& stored, const BYTE* bytes) {
  return std::equal(stored.begin(), stored.end(), bytes);
}

}  // namespace

// With readNow FALSE the object keeps the built-in defaults; with it, Read's HRESULT is dropped.
CPTXSettings::CPTXSettings(BOOL push, DWORD type, BOOL readNow) : CPTXSettingsBase(type), pushToService(push) {
  if (readNow) Read();
}

CPTXSettings::CPTXSettings(const WCHAR* xml, DWORD type) : CPTXSettingsBase(type), pushToService(FALSE) {
  ReadFromXml(xml, false);
}

// Built without reading, then read whole (merge false). The read's HRESULT is not passed on.
std::unique_ptr<CPTXSettings> CPTXSettings::FromXmlText(std::string xml, DWORD type) {
  auto settings = std::make_unique<CPTXSettings>(FALSE, type, FALSE);
  settings->ReadFromXmlText(std::move(xml), false);
  return settings;
}

bool CPTXSettings::IsAppRuleActive(const BYTE* hash) const {
  if (hash == nullptr) return false;
  // The first rule with the hash decides; later rules with the same hash are never checked.
  const auto rule = std::find_if(appRules.begin(), appRules.end(),
                                 [hash](const auto& r) { return SameBytes(r->md5Hash, hash); });
  // A rule whose permission has FLAG_FORCE_DECIDER counts as inactive even though it exists.
  return rule != appRules.end() && ((*rule)->permission & FLAG_FORCE_DECIDER) == 0;
}

bool CPTXSettings::HasIPRuleId(const BYTE* id) const {
  return id != nullptr &&
         std::any_of(ipRules.begin(), ipRules.end(), [id](const auto& rule) { return SameBytes(rule->ruleId, id); });
}

bool CPTXSettings::HasSysPortRuleId(const BYTE* id) {
  // Non-const because the port identifiers are recomputed on each call.
  return id != nullptr && std::any_of(sysPorts.begin(), sysPorts.end(), [id](const auto& port) {
           return SameBytes(port->GetTcpRuleId(), id) || SameBytes(port->GetUdpRuleId(), id);
         });
}

std::u16string CPTXSettings::ToString() const {
  std::u16string text = Fennrock::FormatString(
      u"dirtymask:%u, enabled:%u, security level:%u, cs:%u, winfwsync:%u, sq:%u, hips_enabled:%u, hips_level:0x%x, "
      u"smart recommendation:%u, boottimeprotection:%u, icmp:%u, auto-trust-network:%u, ip rules:%u",
      dirtyMask, enableFirewall, securityLevel, connectedStandby, enableWinFwSync, enableSq, hipsEnabled, hipsLevel,
      smartRecommendation, bootTimeProtection, allowIcmp, autoTrustNetwork, static_cast<DWORD>(ipRules.size()));
  // Only enabled rules of type Home are listed as trusted ranges, while the count above covers
  // every rule.
  for (const auto& rule : ipRules)
    if (rule->enabled != 0 && rule->accessLevel == NETWORK_TYPE_HOME)
      text += Fennrock::FormatString(u", trusted IP (%s):%s-%s", rule->connectionName, rule->fromText, rule->toText);
  return text;
}

bool CPTXSettings::AddApplication(const WCHAR* path, BOOL isSystem, DWORD permission, DWORD communityPermission) {
  if (path == nullptr) _com_issue_error(E_FAIL);
  // The file is hashed before the search, even when an existing rule ends up unchanged.
  std::unique_ptr<CPTXAppRule> made = CPTXAppRule::CreateForPath(path, permission, communityPermission);
  const auto found = std::find_if(appRules.begin(), appRules.end(),
                                  [path](const auto& rule) { return plat::EqualsNoCase(rule->path, path); });
  bool changed = true;
  if (found == appRules.end()) {
    made->system = isSystem;
    appRules.push_back(std::move(made));
  } else if (CPTXAppRule& rule = **found; rule.md5Hash != made->md5Hash) {
    rule.system = isSystem;
    rule.md5Hash = made->md5Hash;
    rule.permission = permission;
    rule.communityPermission = communityPermission;
    rule.UpdateTextFields();
  } else if (rule.system != isSystem) {
    rule.system = isSystem;
  } else {
    changed = false;
  }
  if (changed) dirtyMask |= PTX_SETTINGS_DIRTY_APPLICATION;
  return changed;
}

CPTXAppRule* CPTXSettings::AddOrUpdateAppRule(const CPTXAppRule* rule, bool update) {
  if (rule == nullptr) _com_issue_error(E_FAIL);
  // A path match ignoring case and an equal hash both count, and the first rule meeting either
  // wins.
  const auto found = std::find_if(appRules.begin(), appRules.end(), [rule](const auto& stored) {
    return plat::EqualsNoCase(stored->path, rule->path) || stored->md5Hash == rule->md5Hash;
  });
  CPTXAppRule* stored = nullptr;
  if (found != appRules.end()) {
    // With update false, an existing rule is left untouched, no mask bit is set and the caller
    // gets null.
    if (!update) return nullptr;
    stored = found->get();
  } else {
    // A new rule starts at the defaults and takes every field except the attribute map through
    // CopyFrom. An updated rule keeps its own attribute map.
    appRules.push_back(std::make_unique<CPTXAppRule>());
    stored = appRules.back().get();
  }
  stored->CopyFrom(*rule);
  dirtyMask |= PTX_SETTINGS_DIRTY_APPLICATION;
  return stored;
}

bool CPTXSettings::ReplaceAppRule(std::unique_ptr<CPTXAppRule> rule) {
  if (!rule) return false;
  const auto found = std::find_if(appRules.begin(), appRules.end(),
                                  [&rule](const auto& stored) { return stored->md5Hash == rule->md5Hash; });
  if (found != appRules.end()) appRules.erase(found);
  // The rule goes to the end of the list, even when it replaces one earlier in it.
  appRules.push_back(std::move(rule));
  return true;
}
