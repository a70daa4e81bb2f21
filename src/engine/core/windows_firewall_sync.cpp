// "Windows Firewall Sync": what the user allowed in the Windows Firewall's inbound rules
// taken over into the settings - the system-service ports of the rule groups they belong
// to, and full access for the programs whole local-subnet rules let in. The Windows
// Firewall is read and the result computed without the settings lock; the lock is taken
// to copy and to write back.
#include "engine/core/ptx_core.h"

#include "shared/base/init_com.h"
#include "shared/crypto/file_signature.h"
#include "shared/util/oas_state.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Both dirty flags the sync touches, application rules and service ports; they are saved, marked
// and announced together.
constexpr DWORD kSyncMask = PTX_SETTINGS_DIRTY_APPLICATION | PTX_SETTINGS_DIRTY_SERVICEPORTS;

// True only when the set holds the kFullPortRange entry itself; smaller ranges that together span
// every port do not count.
bool CoversAllPorts(const std::set<DWORD>& ranges) { return ranges.count(kFullPortRange) != 0; }

// Scope of an application rule: 0 none, 1 standard, 2 public.
constexpr DWORD kScopeNone = 0;
constexpr DWORD kScopeStandard = 1;
constexpr DWORD kScopePublic = 2;

}  // namespace

// The Windows Firewall rules are copied under m_winFwLock alone. The port pass runs first because
// it fills the scope map that the application pass reads. Settings are saved, optionally marked
// dirty and announced only when at least one rule was read. Every path answers 0.
DWORD CPTXCore::SyncWindowsFirewallRules(BOOL mark) {
  if (!IsWinFwSyncEnabled()) {
    CFireCore::Log(3, u"[WINFWSYNC] Windows Firewall Sync is OFF and will be skipped");
    return 0;
  }
  CFireCore::Log(3, u"[WINFWSYNC] Windows Firewall Rules Sync started");
  std::vector<WindowsFirewallRule> rules;
  {
    Fennrock::CSectionLock guard(m_winFwLock.Get());
    m_pWindowsFw->UpdateRules(rules);
  }
  // With no rules read, the settings are neither saved nor announced.
  if (!rules.empty()) {
    WinFwScopeMap scopes;
    SyncWindowsFirewallPortRules(rules, scopes);
    SyncWindowsFirewallAppRules(rules, scopes);
    {
      CSettingsGuard guard;
      LockSettings(guard, TRUE)->Save(kSyncMask, 0, FALSE);
    }
    if (mark) MarkSettingsDirty(TRUE, kSyncMask);
    FireSettingsChanged(kSyncMask);
  }
  CFireCore::Log(3, u"[WINFWSYNC] Windows Firewall Rules Sync finished");
  return 0;
}

// Matching runs on copies, so the settings lock is not held while the rules are scanned. Each copy
// is rebuilt from its defaults and from the allow rules of its group. It is then written back over
// every live port rule with the same Windows Firewall ids, unless that live rule is marked
// modified.
void CPTXCore::SyncWindowsFirewallPortRules(const std::vector<WindowsFirewallRule>& rules, WinFwScopeMap& scopes) {
  CFireCore::Log(1, u"[WINFWSYNC] Started synchronizing system service port rules");
  std::vector<std::unique_ptr<CSystemServicePort>> copies;
  {
    CSettingsGuard guard;
    for (const auto& port : LockSettings(guard, TRUE)->sysPorts) {
      if (port->winFwSync != 0 && !port->winFwIds.empty()) copies.push_back(std::make_unique<CSystemServicePort>(*port));
    }
  }
  CFireCore::Log(1, u"[WINFWSYNC] %d system service port rules might be synced with Windows Firewall",
                 static_cast<DWORD>(copies.size()));
  for (const auto& copy : copies) {
    // The user's own switches are kept before ResetToDefault wipes them; they feed the scope map
    // for open local-subnet programs of a modified port rule.
    const bool modified = copy->modified;
    const LONG userEnabled = copy->enabled;
    const LONG userStandardOnly = copy->standardOnly;
    copy->ResetToDefault();
    copy->tcpInPorts.RemoveAll();
    copy->udpInPorts.RemoveAll();
    // Starts off and standard-only. Any enabled matching rule turns it on, and any enabled rule
    // with the public profile clears standard-only. For example, enabled rules for domain and for
    // public give enabled 1 and standardOnly 0.
    LONG enabled = 0;
    LONG standardOnly = 1;
    for (const WindowsFirewallRule& rule : rules) {
      if (!rule.allow || !copy->MatchesWinFwRule(rule.group)) continue;
      CFireCore::Log(1,
                     u"[WINFWSYNC] sys prot rule %s will be synced with %s, enabled:%d, scope:%s, app:%s, id:%s, "
                     u"remoteaddress: %s, localports: tcp=%s, udp=%s",
                     copy->name, rule.name, rule.enabled ? 1 : 0, FirewallProfilesToString(rule.profiles),
                     rule.applicationPath, rule.group, rule.remoteAddresses, rule.tcpPortsText, rule.udpPortsText);
      if (rule.enabled) {
        enabled = 1;
        if ((rule.profiles & kWindowsFirewallPublicProfile) != 0) standardOnly = 0;
      }
      // Ports are taken from disabled rules too; only the switches depend on a rule being enabled.
      for (DWORD range : rule.tcpPortRanges) copy->tcpInPorts.Add(range, true);
      for (DWORD range : rule.udpPortRanges) copy->udpInPorts.Add(range, true);
      // A later rule for the same program overwrites the entry, and every entry for one port rule
      // carries that rule's user switches.
      if (modified && IsOpenLocalSubnetRule(rule)) scopes[rule.applicationPath] = {userEnabled, userStandardOnly};
    }
    copy->enabled = enabled;
    copy->standardOnly = standardOnly;
    // No port of the group's rules: the port rule keeps its default ports (its switches
    // stay what the rules said).
    if (copy->tcpInPorts.IsEmpty() && copy->udpInPorts.IsEmpty()) {
      ParsePortRanges(copy->tcpInDefault, copy->tcpInPorts);
      ParsePortRanges(copy->udpInDefault, copy->udpInPorts);
    }
    copy->UpdatePortStrings();
  }
  // The lock is taken again for the write-back; live rules that have become modified since the
  // copy are skipped.
  CSettingsGuard guard;
  for (const auto& port : LockSettings(guard, TRUE)->sysPorts) {
    if (port->winFwSync == 0 || port->modified) continue;
    for (const auto& copy : copies) {
      if (port->HasSameWinFwIds(*copy)) port->Assign(*copy);
    }
  }
}

// The rule must allow, name no service, cover all TCP or all UDP ports, and have remote address
// "*" or "LocalSubnet" in any letter case. It must also name an application file that exists at
// the time of the call.
BOOL CPTXCore::IsOpenLocalSubnetRule(const WindowsFirewallRule& rule) {
  if (!rule.allow || !rule.serviceName.empty()) return FALSE;
  if (!CoversAllPorts(rule.tcpPortRanges) && !CoversAllPorts(rule.udpPortRanges)) return FALSE;
  if (_wcsicmp(rule.remoteAddresses.c_str(), u"*") != 0 && _wcsicmp(rule.remoteAddresses.c_str(), u"LocalSubnet") != 0)
    return FALSE;
  return !rule.applicationPath.empty() && GetFileAttributesW(rule.applicationPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A scope recorded by the port pass wins: switched off gives none, standard-only gives standard,
// and anything else gives public. Otherwise the rule decides: disabled gives none, the public
// profile gives public, and domain without public gives standard. Any other rule gives none, for
// example an enabled private-only rule.
DWORD CPTXCore::GetWindowsFirewallScope(const WindowsFirewallRule& rule, const WinFwScopeMap& scopes) {
  if (const auto found = scopes.find(rule.applicationPath); found != scopes.end()) {
    if (found->second.first == 0) return kScopeNone;
    return found->second.second != 0 ? kScopeStandard : kScopePublic;
  }
  if (!rule.enabled) return kScopeNone;
  if ((rule.profiles & kWindowsFirewallPublicProfile) != 0) return kScopePublic;
  return (rule.profiles & kWindowsFirewallDomainProfile) != 0 ? kScopeStandard : kScopeNone;
}

void CPTXCore::SyncWindowsFirewallAppRules(const std::vector<WindowsFirewallRule>& rules, const WinFwScopeMap& scopes) {
  CFireCore::Log(1, u"[WINFWSYNC] Started synchronizing application rules");
  BOOL oasOn = FALSE;
  {
    CInitCom com;  // the scanner is asked through COM, on whatever thread syncs
    oasOn = IsOasOn();
  }
  std::vector<std::unique_ptr<CPTXAppRule>> candidates;
  for (const WindowsFirewallRule& rule : rules) {
    if (!IsOpenLocalSubnetRule(rule)) continue;
    const DWORD scope = GetWindowsFirewallScope(rule, scopes);
    // Several rules for one program fold into one candidate, matched without regard to case, and
    // keep the widest scope (public 2 over standard 1 over none 0).
    const auto same = std::find_if(candidates.begin(), candidates.end(), [&](const auto& candidate) {
      return _wcsicmp(candidate->path.c_str(), rule.applicationPath.c_str()) == 0;
    });
    if (same != candidates.end()) {
      (*same)->scope = std::max((*same)->scope, scope);
    } else if (oasOn || IsFileSigned(rule.applicationPath.c_str())) {
      auto candidate = CPTXAppRule::CreateForPath(rule.applicationPath, PERMISSION_FULL, 0);
      candidate->scope = scope;
      candidates.push_back(std::move(candidate));
    }
  }
  if (candidates.empty()) return;
  CFireCore::Log(1, u"[WINFWSYNC] Preparing %d application rules to be synced with Windows Firewall",
                 static_cast<DWORD>(candidates.size()));
  CSettingsGuard guard;
  CPTXSettings& settings = *LockSettings(guard, TRUE);
  // A path already in the settings is never added twice. Each settings rule with that path gets
  // the candidate's scope, but only if it is unmodified and already has full access.
  for (auto& candidate : candidates) {
    bool present = false;
    for (const auto& rule : settings.appRules) {
      if (_wcsicmp(rule->path.c_str(), candidate->path.c_str()) != 0) continue;
      present = true;
      if (!rule->modified && rule->permission == PERMISSION_FULL) {
        CFireCore::Log(1, u"[WINFWSYNC] Application rule %s was synced to scope:%d", rule->path, candidate->scope);
        rule->scope = candidate->scope;
      }
    }
    if (present) continue;
    CFireCore::Log(1, u"[WINFWSYNC] New application rule %s was added with full access, scope:%d, quorvant permission:0x%x",
                   candidate->path, candidate->scope, candidate->communityPermission);
    settings.appRules.push_back(std::move(candidate));
  }
  // Runs whenever any candidate got this far, even if no settings rule changed.
  RebuildSettingsCaches();
}
