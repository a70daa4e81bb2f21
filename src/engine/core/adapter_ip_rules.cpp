// The IP rules of the networks the machine is attached to: one rule per adapter's IPv4
// subnet, bound to the network by its gateway's link-layer address (the MAC selector) and
// carrying the network's access level. The network monitor finds the adapter still
// without a rule, adds or updates its rule and hands over the level Windows chose; a
// one-time repair at start-up mends rules older versions made.
#include "engine/core/ptx_core.h"

#include "engine/core/rule_time.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/reg_key.h"

#include <cstring>

namespace {

// Prefix length that an auto-created IPv6 rule must carry for FixLinkLocalRules to erase it.
constexpr LONG kLinkLocalPrefixLength = 10;
// Registry value under the product key that asks for the one-time repair; once the key has opened,
// it is deleted after the repair, whether or not anything changed.
constexpr WCHAR kUpdateLinkLocalValue[] = u"UpdateLinkLocal";

// Checks only the from-address family; HasRange also checks the to-address.
bool IsIPv4(const CPTXIPRule& rule) { return rule.fromAddress.family == kRuleFamilyIPv4; }

// An IPv4 rule from `first` to `last` (host order).
bool HasRange(const CPTXIPRule& rule, DWORD first, DWORD last) {
  // Both bounds are compared byte for byte on their first 4 bytes, so the rule must span exactly
  // this subnet: a wider rule that contains it does not match.
  const AddressRecord from = Ipv4Record(first);
  const AddressRecord to = Ipv4Record(last);
  return IsIPv4(rule) && rule.toAddress.family == kRuleFamilyIPv4 && std::memcmp(rule.fromAddress.address, from.address, 4) == 0 &&
         std::memcmp(rule.toAddress.address, to.address, 4) == 0;
}

// The rule is bound to this link-layer address (a rule without one is bound to none).
bool HasMac(const CPTXIPRule& rule, const BYTE* mac, DWORD length) {
  // An empty gateway MAC never matches, and a length above kMaxMacLength is rejected before memcmp
  // reads macBytes.
  return rule.macLength != 0 && rule.macLength == length && length <= kMaxMacLength &&
         std::memcmp(rule.macBytes, mac, length) == 0;
}

bool IsLinkLocalPrefix(const CPTXIPRule& rule) {
  // All 16 bytes of the from-address are compared, and kLinkLocal is zero after its first two
  // bytes, so only a rule starting exactly at that base address with prefix length 10 matches.
  static constexpr BYTE kLinkLocal[16] = {0xFE, 0x80};
  return rule.fromAddress.family == kRuleFamilyIPv6 && rule.ipv6PrefixLength == kLinkLocalPrefixLength &&
         std::memcmp(rule.fromAddress.address, kLinkLocal, sizeof kLinkLocal) == 0;
}

}  // namespace

BOOL CPTXCore::IsValidAccessLevel(DWORD level, const std::u16string& subject) {
  // The level is unsigned, so every value up to NETWORK_TYPE_BANNED is accepted; any other value
  // is logged, and both callers then change nothing.
  if (level <= NETWORK_TYPE_BANNED) return TRUE;
  CFireCore::Log(3, u"[PTXCore] Access level %d is not valid and is ignored for %s", level, subject);
  return FALSE;
}

// Searches under the network-info lock and the settings lock; removals alone are saved here and
// announced after both locks are released, while a found adapter is returned with the removals
// unsaved, for AddAdapterIPRule to save.
std::unique_ptr<CPtxNetworkAdapter> CPTXCore::RemoveDuplicateAdapterIPRules(const std::u16string& icsName) {
  bool removed = false;
  {
    Fennrock::CSectionLock networkGuard(m_networkInfo.Lock());
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    // An adapter found gets its rule next (AddAdapterIPRule), which saves the deletions;
    // without one they are saved here.
    std::unique_ptr<CPtxNetworkAdapter> found = FindAdapterWithoutRule(settings.ipRules, icsName, removed);
    // Nothing found and nothing removed: return without saving or notifying.
    if (found != nullptr || !removed) return found;
    settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_IP);
  return nullptr;
}

std::unique_ptr<CPtxNetworkAdapter> CPTXCore::FindAdapterWithoutRule(std::vector<std::unique_ptr<CPTXIPRule>>& rules,
                                                                     const std::u16string& icsName, bool& removed) {
  // The first adapter whose walk through the rules never ends is returned as a copy; rules erased
  // while earlier adapters were checked stay erased, and `removed` records that.
  for (const CPtxNetworkAdapter& adapter : m_networkInfo.Adapters()) {
    DWORD first = 0;
    DWORD last = 0;
    if (!adapter.HasIPv4Address() || !adapter.GetSubnetRange(first, last)) continue;
    // Case-insensitive match against the ICS adapter's name; an empty icsName matches no adapter.
    const bool forIcs = !icsName.empty() && _wcsicmp(icsName.c_str(), adapter.name.c_str()) == 0;
    bool ended = false;
    for (auto it = rules.begin(); it != rules.end() && !ended;) {
      CPTXIPRule& rule = **it;
      bool remove = false;
      // A rule bound to the gateway's MAC is decided before any range test.
      if (HasMac(rule, adapter.gatewayMac, adapter.gatewayMacLength)) {
        ended = IsIPv4(rule);  // an IPv6 rule of the network does not stand for the adapter's subnet
      } else if (HasRange(rule, first, last)) {
        // For the ICS adapter only a range rule at NETWORK_TYPE_HOME stands for it; an
        // auto-created rule at another level is erased, and a hand-made one is skipped while the
        // walk goes on.
        if (forIcs) {
          if (rule.accessLevel == NETWORK_TYPE_HOME) {
            ended = true;
          } else if (rule.autoCreated != 0) {
            CFireCore::Log(3, u"We will delete following IP rule because it has duplicated range with a new adapter which is used for ICS: %s",
                           rule.ToString());
            remove = true;
          }
        } else if (adapter.gatewayMacLength == 0) {
          // Without a gateway MAC, any rule with exactly this range stands for the adapter.
          ended = true;
        } else if (rule.macLength == 0 && rule.autoCreated != 0) {
          CFireCore::Log(3, u"We will delete following IP rule because it has duplicated range and empty MAC address: %s",
                         rule.ToString());
          remove = true;
        }
      }
      // erase returns the next element, so the iterator moves on exactly once in either case.
      it = remove ? rules.erase(it) : it + 1;
      removed = removed || remove;
    }
    // For example, an adapter with gateway MAC M whose range is matched only by an auto-created
    // rule without a MAC: that rule is erased, nothing ends the walk, and this adapter is returned
    // with removed true.
    if (!ended) return std::make_unique<CPtxNetworkAdapter>(adapter);
  }
  return nullptr;
}

// The candidate rule is built before the settings lock is taken; every existing rule bound to the
// gateway MAC, or with the same range when matchByRange is set, takes the new level and
// description, and the candidate is added only if none of those was IPv4.
void CPTXCore::AddAdapterIPRule(const CPtxNetworkAdapter& adapter, DWORD level, BOOL clearAutoTrust, BOOL matchByRange) {
  if (!IsValidAccessLevel(level, adapter.description)) return;
  DWORD first = 0;
  DWORD last = 0;
  adapter.GetSubnetRange(first, last);
  auto added = std::make_unique<CPTXIPRule>();
  added->enabled = 1;
  added->fromAddress = Ipv4Record(first);
  added->toAddress = Ipv4Record(last);
  // Clamped so that memcpy cannot copy past macBytes.
  added->macLength = std::min(adapter.gatewayMacLength, kMaxMacLength);
  std::memcpy(added->macBytes, adapter.gatewayMac, added->macLength);
  added->expiration = kIpRuleNeverExpires;
  // Only MAC-bound rules are marked auto-created, so FindAdapterWithoutRule and FixLinkLocalRules
  // never erase or change a rule made for an adapter without a gateway MAC.
  added->autoCreated = added->macLength != 0 ? 1 : 0;
  added->description = adapter.description;
  added->UpdateTextFields();
  added->GetRuleId();
  added->dateModified = LocalRuleDate();
  added->accessLevel = level;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    bool updatedIPv4 = false;
    for (const auto& rule : settings.ipRules) {
      // HasMac fails when the candidate has no MAC, so such an adapter matches existing rules only
      // by range, and only with matchByRange.
      if (!HasMac(*rule, added->macBytes, added->macLength) && !(matchByRange && HasRange(*rule, first, last))) continue;
      rule->accessLevel = level;
      rule->description = adapter.description;
      CFireCore::Log(3, u"Existing IP rule was updated with access level %d: %s", level, rule->ToString());
      updatedIPv4 = updatedIPv4 || IsIPv4(*rule);
    }
    if (!updatedIPv4) {
      CFireCore::Log(3, u"[PTXCore] Add IP rule: %s", added->ToString());
      settings.ipRules.push_back(std::move(added));
      // Auto-trust is cleared only when a new rule is actually added.
      if (clearAutoTrust) settings.autoTrustNetwork = 0;
    }
    settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_IP);
}

void CPTXCore::SyncIPRuleWithWindows(const std::u16string& macText, DWORD level, BOOL apply) {
  // Updates each MAC-bound rule whose MAC text matches case-insensitively and whose level differs;
  // with apply false it only logs the difference.
  if (!IsValidAccessLevel(level, macText)) return;
  bool changed = false;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    for (const auto& rule : settings.ipRules) {
      if (rule->macLength == 0 || rule->accessLevel == level || _wcsicmp(rule->macText.c_str(), macText.c_str()) != 0)
        continue;
      if (apply) {
        CFireCore::Log(3, u"[PTXCore] SyncIPRuleWithWindows: Access level will be changed from %d to %d for IP rule %s",
                       rule->accessLevel, level, rule->ToString());
        rule->accessLevel = level;
        changed = true;
      } else {
        CFireCore::Log(3,
                       u"[PTXCore] SyncIPRuleWithWindows: Access level would keep the same because Windows didn't "
                       u"change its access level. PTX access level: %d, Windows access level: %d, IP rule %s",
                       rule->accessLevel, level, rule->ToString());
      }
    }
    // Returning inside the scope releases the settings lock without saving; with apply false this
    // return is always taken.
    if (!changed) return;
    settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_IP);
}

// Runs the repair only when the registry flag is nonzero and m_osVersion is at least 600: it
// erases auto-created link-local IPv6 rules and raises auto-created MAC-less IPv4 rules from
// NETWORK_TYPE_WORK to NETWORK_TYPE_HOME.
void CPTXCore::FixLinkLocalRules() {
  Fennrock::CRegKey key;
  const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_READ | KEY_SET_VALUE);
  DWORD update = 0;
  // A missing or unreadable value counts as 0; if the key did not open, update also stays 0, so no
  // repair runs.
  if (opened == ERROR_SUCCESS && key.QueryDWORDValue(kUpdateLinkLocalValue, update) != ERROR_SUCCESS) update = 0;
  if (update != 0 && m_osVersion >= 600) {
    // At start-up, before the worker threads run; the lock costs nothing then.
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    bool changed = false;
    for (auto it = settings.ipRules.begin(); it != settings.ipRules.end();) {
      CPTXIPRule& rule = **it;
      if (rule.autoCreated != 0 && IsLinkLocalPrefix(rule)) {
        CFireCore::Log(3, u"[PTXCore] Removed auto-created link-local ipv6 rule: %s ", rule.ToString());
        it = settings.ipRules.erase(it);
        changed = true;
        // Skips the ++it, since erase already returned the next rule.
        continue;
      }
      if (rule.autoCreated != 0 && IsIPv4(rule) && rule.macLength == 0 && rule.accessLevel == NETWORK_TYPE_WORK) {
        CFireCore::Log(3, u"[PTXCore] IP rule (%s) will be set to type Home due to the ICS fix", rule.ToString());
        rule.accessLevel = NETWORK_TYPE_HOME;
        changed = true;
      }
      ++it;
    }
    // Only saved: unlike the other methods, no dirty mark or change event follows.
    if (changed) settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
  }
  // If the key did not open, its open error takes the place of the delete result and is logged
  // unless it is ERROR_FILE_NOT_FOUND.
  const LONG deleted = opened == ERROR_SUCCESS ? key.DeleteValue(kUpdateLinkLocalValue) : opened;
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    CFireCore::Log(4, u"[PTXCore] Failed to delete update link local value from registry, error = %d", deleted);
  }
}
