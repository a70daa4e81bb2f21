// The reputation groups of the application policy: what the reputation service never has
// to rate (DNS, its own domains, special ranges, the user's address rules), the addresses
// it has rated good (one numbered rule each in the cache group), the ask rule that makes
// the engine rate the rest, and the final ALLOW.
#include <winsock2.h>

#include <vector>

#include "firecore/fire_core.h"
#include "firecore/policy/ip_range_match.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "shared/net/fire_address.h"
#include "shared/os/os_queries.h"

namespace {

constexpr LPCWSTR kUpdateSqRules = u"CFireCore::UpdateSqRules";
constexpr std::size_t kMaxCachedAddresses = 200;

bool Current(const CPTXIPRule& rule, ULONGLONG now) {
  return rule.expiration == kIpRuleNeverExpires || rule.expiration >= now;
}

}  // namespace

bool CFireCore::DefineSqAskRule(HvxFire::IRuleBuilder* rule, bool enabled) {
  if (DefineFixedRule(rule, HVXID_SOLVIQUE_ASKPP_RULE, enabled)) return true;
  rule->SetEnabled(FALSE);
  return false;
}

void CFireCore::AddIgnoredRanges(HvxFire::IMatchListBuilder* matches) {
  for (const SolviqueSpecialEntry& entry : m_solvique.SpecialEntries()) {
    if (entry.start.version == kFireAddressV4) {
      if (entry.flagOrPrefix != 0) {
        matches->AddAddressRange(FW_SIDE_REMOTE, &entry.start, &entry.endOrMask, 0);
      } else {
        matches->AddAddress(FW_SIDE_REMOTE, &entry.start, 0);
      }
    } else if (entry.start.version == kFireAddressV6) {
      matches->AddAddressPrefix(FW_SIDE_REMOTE, &entry.start, static_cast<BYTE>(entry.flagOrPrefix), 0);
    }
  }
}

bool CFireCore::UpdateSqRules() {
  // A timer may fire while the bridge shuts down: the core is then not to be reached.
  if (m_shuttingDown.load() == 1) return false;
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  const GUID& applicationPolicy = GetHvxId(HVXID_POLICY_APPLICATION);
  const GUID& sqGroup = GetHvxId(HVXID_SOLVIQUE_GROUP);
  const GUID& cacheGroup = GetHvxId(HVXID_SOLVIQUE_CACHE_GROUP);

  // One rule of the reputation group from its definition; a rule that needs matches and
  // got none goes out disabled, keeping its place.
  auto sendGroupRule = [&](HvxIdIndex id, const char16_t* failureText, auto&& complete) {
    CHvxRuleBuilder rule;
    if (!rule.Load(manager.Get())) return;
    if (!complete(rule.Get())) DisableWithoutMatches(rule.Get(), kUpdateSqRules, GetHvxIdEntry(id).name);
    CheckCoreCall(kUpdateSqRules, failureText, manager->AddRuleToGroup(&applicationPolicy, &sqGroup, rule.Get()));
  };

  sendGroupRule(HVXID_SOLVIQUE_DNS_RULE,
                u"Add rule HVXID_SOLVIQUE_DNS_RULE into group HVXID_SOLVIQUE_GROUP for policy HVXID_POLICY_APPLICATION",
                [&](HvxFire::IRuleBuilder* rule) { return DefineFixedRule(rule, HVXID_SOLVIQUE_DNS_RULE); });

  sendGroupRule(
      HVXID_SOLVIQUE_IGNOREDIPS,
      u"Add rule HVXID_SOLVIQUE_IGNOREDIPS into group HVXID_SOLVIQUE_GROUP for policy HVXID_POLICY_APPLICATION",
      [&](HvxFire::IRuleBuilder* rule) {
        DefineFixedRule(rule, HVXID_SOLVIQUE_IGNOREDIPS);
        HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
        if (matches == nullptr) return false;
        AddKnownDomains(matches);
        AddIgnoredRanges(matches);
        std::vector<CPTXIPRule> ipRules;
        if (CopyIpRules(ipRules) == 0 || ipRules.empty()) return true;
        const ULONGLONG now = GetSystemTimeAsFileTime64();
        for (const CPTXIPRule& ipRule : ipRules) {
          if (ipRule.accessLevel != NETWORK_TYPE_BANNED && Current(ipRule, now)) AddRemoteRange(matches, ipRule);
          // The user's own rule decides this address from now on, not a rating.
          FireAddress from{};
          if (SockAddrToFireAddress(&ipRule.fromAddress, &from)) RemoveSqCacheEntries(from);
        }
        return true;
      });

  // Only a rule the core took uses up its number, so that the deletion below, which stops
  // at the first gap, reaches every rule of earlier runs.
  std::vector<SolviqueCacheEntry> cached;
  GetSqCachedAddresses(cached, kMaxCachedAddresses);
  const GUID& cacheRule = GetHvxId(HVXID_SOLVIQUE_CACHE_RULE);
  DWORD counter = 0;
  for (const SolviqueCacheEntry& entry : cached) {
    if (entry.verdict == FW_ACTION_BLOCK_AND_RESET_CONNECTION) continue;
    CHvxRuleBuilder rule;
    if (!rule.Load(manager.Get())) continue;
    const GUID uid = UidWithCounter(cacheRule, counter + 1);
    const std::u16string name = GetIdName(uid);
    rule->Reset();
    rule->SetUid(&uid);
    rule->SetEnabled(TRUE);
    rule->SetTarget(nullptr);
    rule->SetAction(FW_ACTION_ALLOW, nullptr, 0);
    rule->SetLog(0);
    rule->SetName(name.c_str());
    HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
    if (matches == nullptr) continue;
    matches->AddAddress(FW_SIDE_REMOTE, &entry.address, 0);
    matches->AddPort(FW_SIDE_REMOTE, htons(entry.port), 0);
    matches->AddDirection(entry.inbound != 0 ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND, 0);
    matches->AddProtocol(entry.protocol, 0);
    if (CheckCoreCall(kUpdateSqRules,
                      u"Add rule HVXID_SOLVIQUE_CACHE_RULE into group HVXID_SOLVIQUE_CACHE_GROUP for policy "
                      u"HVXID_POLICY_APPLICATION",
                      manager->AddRuleToGroup(&applicationPolicy, &cacheGroup, rule.Get())) == FWSTATUS_SUCCESS)
      ++counter;
  }
  for (DWORD number = counter + 1;; ++number) {
    const GUID uid = UidWithCounter(cacheRule, number);
    if (manager->DeleteRule(&applicationPolicy, &uid) != FWSTATUS_SUCCESS) break;
  }

  sendGroupRule(
      HVXID_SOLVIQUE_CACHE_RULE,
      u"Add rule HVXID_SOLVIQUE_CACHE_RULE into group HVXID_SOLVIQUE_GROUP for policy HVXID_POLICY_APPLICATION",
      [&](HvxFire::IRuleBuilder* rule) { return DefineFixedRule(rule, HVXID_SOLVIQUE_CACHE_RULE); });
  sendGroupRule(
      HVXID_SOLVIQUE_ASKPP_RULE,
      u"Add rule HVXID_SOLVIQUE_ASKPP_RULE into group HVXID_SOLVIQUE_GROUP for policy HVXID_POLICY_APPLICATION",
      [&](HvxFire::IRuleBuilder* rule) { return DefineSqAskRule(rule, IsSqAskRuleSuppressed() == 0); });
  sendGroupRule(
      HVXID_SOLVIQUE_ENDALLOW_RULE,
      u"Add rule HVXID_SOLVIQUE_ENDALLOW_RULE into group HVXID_SOLVIQUE_GROUP for policy HVXID_POLICY_APPLICATION",
      [&](HvxFire::IRuleBuilder* rule) { return DefineFixedRule(rule, HVXID_SOLVIQUE_ENDALLOW_RULE); });
  return true;
}

void CALLBACK CFireCore::OnSqRuleUpdateTimer(PVOID core, BOOLEAN) { static_cast<CFireCore*>(core)->UpdateSqRules(); }
