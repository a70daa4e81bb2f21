// The settings' IP rules in the tree: trusted (Home) and standard (Work) ranges as the
// matches of two fixed rules, one blocking rule per Banned range in the banned-address
// group, the reputation service's ranges in its allow and block rules; the IPv6 link-local
// range of the connected networks; and the neutralising of banned rules the settings no
// longer hold.
#include <algorithm>

#include "firecore/fire_core.h"
#include "firecore/fire_core_log.h"
#include "firecore/policy/ip_range_match.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "firecore/policy/stale_rules.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"

#include <win32/sockets/sockets.h>

namespace {

// Names UpdateIpRules in the log entries of LogIgnored and in every failed-call report of
// UpdateIpRules.
constexpr LPCWSTR kUpdateIpRules = u"CFireCore::UpdateIpRules";

// A fixed rule whose matches are the ranges of one kind of IP rule: sent enabled only
// when the core took one of them, since without matches it would apply to everything.
struct RangeRule {
  // Holds the fixed rule from its definition; it is sent at the end whether or not any range went
  // in.
  CHvxRuleBuilder builder;
  // Stays null when the core gives no match list, and then Add takes nothing.
  HvxFire::IMatchListBuilder* matches = nullptr;
  // Turns true only after AddRemoteRange reports that the core took a range, and decides the
  // rule's enabled flag at the end.
  bool used = false;

  // A range the core refuses, or one whose family is neither IPv4 nor IPv6, leaves used as it was,
  // so a kind holding only such ranges stays disabled.
  void Add(const CPTXIPRule& rule) {
    if (matches != nullptr && AddRemoteRange(matches, rule)) used = true;
  }
};

// The expiration is compared with the current system time as the same 64-bit value; the test is
// strictly greater, so a rule expiring exactly now still counts.
bool Expired(const CPTXIPRule& rule, ULONGLONG now) { return rule.expiration != kIpRuleNeverExpires && now > rule.expiration; }

void LogIgnored(const char16_t* reason, const CPTXIPRule& rule) {
  ETW_LOG(3, kFireCoreLogFile, kUpdateIpRules, u"%s: %s", reason, rule.ToString());
}

}  // namespace

// All five builders are loaded first. The four fixed rules are defined disabled and filled during
// a single pass over the settings, while each Banned range is added at once as its own rule.
// Returns false only when the manager or a definition cannot be had; a builder that fails to load
// ends the update with true and nothing sent.
bool CFireCore::UpdateIpRules(CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder banned;
  RangeRule standard, trusted, sqBlock, sqAllow;
  for (CHvxRuleBuilder* builder : {&banned, &standard.builder, &trusted.builder, &sqBlock.builder, &sqAllow.builder}) {
    if (!builder->Load(manager.Get())) return true;
  }
  const std::pair<RangeRule*, HvxIdIndex> fixed[] = {{&standard, HVXID_CHECK_STANDARD_IPS},
                                                     {&trusted, HVXID_CHECK_TRUSTED_IPS},
                                                     {&sqBlock, HVXID_SOLVIQUE_BLOCK_RULE},
                                                     {&sqAllow, HVXID_SOLVIQUE_ALLOW_RULE}};
  for (const auto& [range, id] : fixed) {
    // Defined disabled here and switched on at the end only when the rule took a range.
    if (!DefineFixedRule(range->builder.Get(), id, false)) return false;
    range->matches = range->builder->GetMatchListBuilder();
  }
  const bool sqEnabled = IsSqEnabled() != 0;
  const ULONGLONG now = GetSystemTimeAsFileTime64();
  const GUID& networkPolicy = GetHvxId(HVXID_POLICY_NETWORK);
  const GUID& bannedGroup = GetHvxId(HVXID_IP_RULES_GROUP);

  for (const auto& ipRule : settings.ipRules) {
    CPTXIPRule& rule = *ipRule;
    // Cleared on each pass, so only rules that reach GetRuleId below carry an id from this push.
    rule.ruleId.fill(0);
    if (rule.enabled == 0) {
      LogIgnored(u"Ignored following IP rule because it is not enabled", rule);
      continue;
    }
    if (Expired(rule, now)) {
      LogIgnored(u"Ignored following IP rule because it expired", rule);
      continue;
    }
    if (!IsGatewayMacListed(rule.macBytes, rule.macLength)) {
      LogIgnored(u"[MAC selector] Ignored following IP rule because it doesn't match connected lans", rule);
      continue;
    }
    // Public rules count only with the reputation flag and go to its allow rule, Home to the
    // trusted rule and Work to the standard rule; only Banned goes on past the switch.
    switch (rule.accessLevel) {
      case NETWORK_TYPE_PUBLIC:
        if (rule.sqFlag != 0) sqAllow.Add(rule);
        continue;
      case NETWORK_TYPE_HOME:
        trusted.Add(rule);
        continue;
      case NETWORK_TYPE_WORK:
        standard.Add(rule);
        continue;
      case NETWORK_TYPE_BANNED:
        break;
      default:
        // No such network type: nothing in the tree stands for it.
        LogIgnored(u"Ignored following IP rule because its access level is unknown", rule);
        continue;
    }
    // Fills ruleId, which becomes the banned rule's uid below.
    rule.GetRuleId();
    // A flagged Banned range feeds only the reputation block rule, and only while the service is
    // on; otherwise it is dropped and never becomes a banned-group rule.
    if (rule.sqFlag != 0) {
      if (sqEnabled) sqBlock.Add(rule);
      continue;
    }
    const GUID uid = UidFromBytes(rule.ruleId.data());
    // The one banned builder is reused for every range, so it is reset before each rule.
    banned->Reset();
    banned->SetUid(&uid);
    banned->SetEnabled(TRUE);
    banned->SetAction(FW_ACTION_BLOCK_AND_RESET_CONNECTION, nullptr, 0);
    banned->SetTarget(nullptr);
    banned->SetLog(1);
    banned->SetName(rule.description.c_str());
    HvxFire::IMatchListBuilder* matches = banned->GetMatchListBuilder();
    // A rule with no match list or a refused range is not added, since it would block everything.
    if (matches == nullptr || !AddRemoteRange(matches, rule)) continue;
    CheckCoreCall(kUpdateIpRules, u"Add rule HVXID_IP_RULES_GROUP into policy HVXID_POLICY_NETWORK",
                  manager->AddRuleToGroup(&networkPolicy, &bannedGroup, banned.Get()));
  }
  // Programs that do not use the reputation service are never blocked by its ranges.
  if (sqBlock.used) {
    for (const auto& app : settings.appRules)
      if (app->enableSq == 0) sqBlock.matches->AddApplicationHash(app->md5Hash.data(), 1);
  }
  // Every fixed rule is sent even when disabled, so a kind of range that has left the settings
  // switches off the rule that held it.
  sqBlock.builder->SetEnabled(sqEnabled && sqBlock.used ? TRUE : FALSE);
  sqAllow.builder->SetEnabled(sqEnabled && sqAllow.used ? TRUE : FALSE);
  standard.builder->SetEnabled(standard.used ? TRUE : FALSE);
  trusted.builder->SetEnabled(trusted.used ? TRUE : FALSE);
  // The block rule lives in the application policy, and the allow rule goes into the unknown-apps
  // group of the network policy.
  CheckCoreCall(kUpdateIpRules, u"Update rule HVXID_POLICY_APPLICATION with solvique block IP rules",
                manager->UpdateRule(&GetHvxId(HVXID_POLICY_APPLICATION), sqBlock.builder.Get()));
  CheckCoreCall(kUpdateIpRules, u"Add rule HVXID_SOLVIQUE_ALLOW_RULE into policy HVXID_POLICY_NETWORK",
                manager->AddRuleToGroup(&networkPolicy, &GetHvxId(HVXID_UNKNOWN_APPS_GROUP), sqAllow.builder.Get()));
  CheckCoreCall(kUpdateIpRules, u"Update rule HVXID_POLICY_NETWORK with standard IP rules",
                manager->UpdateRule(&networkPolicy, standard.builder.Get()));
  CheckCoreCall(kUpdateIpRules, u"Update rule HVXID_POLICY_NETWORK with trusted IP rules",
                manager->UpdateRule(&networkPolicy, trusted.builder.Get()));
  return true;
}

// The access level is the lowest accessLevel value among the enabled, auto-created rules whose
// gateway MAC is listed. It starts at NETWORK_TYPE_BANNED, so it never exceeds that. Without such
// a rule, nothing is added.
bool CFireCore::AddLinkLocalRule(CPTXSettings& settings) {
  constexpr DWORD kFirstVersionWithLinkLocal = 600;
  // When GetOsVersionNumber reports less than kFirstVersionWithLinkLocal, no rule is added.
  if (GetOsVersionNumber() < kFirstVersionWithLinkLocal) return false;
  DWORD level = NETWORK_TYPE_BANNED;
  bool found = false;
  for (const auto& rule : settings.ipRules) {
    if (rule->enabled == 0 || rule->autoCreated == 0 || !IsGatewayMacListed(rule->macBytes, rule->macLength)) continue;
    found = true;
    level = std::min(level, rule->accessLevel);
  }
  if (!found) return false;
  auto linkLocal = std::make_unique<CPTXIPRule>();
  // The prefix FE80::/10 covers IPv6 link-local addresses; AddRemoteRange reads only the from
  // address and the prefix length for IPv6.
  linkLocal->fromAddress.family = AF_INET6;
  linkLocal->fromAddress.address[0] = 0xFE;
  linkLocal->fromAddress.address[1] = 0x80;
  linkLocal->toAddress = linkLocal->fromAddress;
  linkLocal->ipv6PrefixLength = 10;
  linkLocal->accessLevel = level;
  ETW_LOG(3, kFireCoreLogFile, u"CFireCore::AddLinkLocalRule", u"[PTXCore] Linklocal rule was created with access level %d",
          level);
  // The rule only reaches the tree through a later UpdateIpRules over these same settings.
  settings.ipRules.push_back(std::move(linkLocal));
  return true;
}

// Banned-group rules whose ids IpRuleIds no longer gives are neutralised, not deleted.
bool CFireCore::CleanUpIpRules(const CPTXSettings& settings) {
  return NeutraliseStaleNetworkRules({GetHvxId(HVXID_IP_RULES_GROUP)}, IpRuleIds(settings), u"CFireCore::CleanUpIpRules",
                                     u"Update policy HVXID_POLICY_NETWORK to disable non-exist IP rule");
}

// Returns false when the manager or the stale listing cannot be had; returns true when nothing is
// stale or no rule builder loads.
bool CFireCore::NeutraliseStaleNetworkRules(std::initializer_list<GUID> groups, const RuleIdSet& keep,
                                            LPCWSTR function, std::u16string_view failureText) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  const GUID& networkPolicy = GetHvxId(HVXID_POLICY_NETWORK);
  const auto stale = StaleGroupRules(manager.Get(), networkPolicy, groups, keep);
  if (!stale) return false;
  CHvxRuleBuilder rule;
  if (stale->empty() || !rule.Load(manager.Get())) return true;
  NeutraliseRules(manager.Get(), rule.Get(), networkPolicy, *stale, function, failureText);
  return true;
}
