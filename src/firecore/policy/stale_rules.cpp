/*
 * Finds the rules in named groups of a policy whose uids the settings no longer hold, and
 * overwrites them with disabled rules. Each settings source becomes a sorted RuleIdSet of 16-byte
 * ids. StaleGroupRules collects every uid in the named groups that the set lacks. NeutraliseRules
 * then sends one inert rule per collected uid.
 */
#include "firecore/policy/stale_rules.h"

#include <algorithm>
#include <cstring>

#include "firecore/hvx_wrappers.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "shared/settings/ptx_settings.h"

RuleIdSet::RuleIdSet(std::vector<Id> ids) : m_ids(std::move(ids)) {
  std::sort(m_ids.begin(), m_ids.end());
  // Sorting first lets unique drop every duplicate, and lets Contains use a binary search.
  m_ids.erase(std::unique(m_ids.begin(), m_ids.end()), m_ids.end());
}

bool RuleIdSet::Contains(const BYTE* bytes) const {
  Id id;
  // Copies id.size() bytes, so the caller must pass at least that many.
  std::memcpy(id.data(), bytes, id.size());
  return std::binary_search(m_ids.begin(), m_ids.end(), id);
}

RuleIdSet ActiveProgramHashes(const CPTXSettings& settings) {
  // The first rule of a hash decides, as the settings' own lookup does.
  struct Program {
    RuleIdSet::Id hash;
    bool active;
  };
  std::vector<Program> programs;
  programs.reserve(settings.appRules.size());
  for (const auto& rule : settings.appRules)
    programs.push_back({rule->md5Hash, (rule->permission & FLAG_FORCE_DECIDER) == 0});
  // The stable sort keeps settings order among equal hashes. If the first rule of a hash has
  // FLAG_FORCE_DECIDER, the hash is left out even when a later rule lacks it.
  std::stable_sort(programs.begin(), programs.end(),
                   [](const Program& a, const Program& b) { return a.hash < b.hash; });
  std::vector<RuleIdSet::Id> active;
  active.reserve(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const bool first = i == 0 || programs[i - 1].hash != programs[i].hash;
    if (first && programs[i].active) active.push_back(programs[i].hash);
  }
  return RuleIdSet(std::move(active));
}

RuleIdSet IpRuleIds(const CPTXSettings& settings) {
  std::vector<RuleIdSet::Id> ids;
  ids.reserve(settings.ipRules.size());
  for (const auto& rule : settings.ipRules) ids.push_back(rule->ruleId);
  return RuleIdSet(std::move(ids));
}

RuleIdSet SysPortRuleIds(CPTXSettings& settings) {
  std::vector<RuleIdSet::Id> ids;
  ids.reserve(settings.sysPorts.size() * 2);
  for (const auto& port : settings.sysPorts) {
    ids.push_back(port->GetTcpRuleId());
    ids.push_back(port->GetUdpRuleId());
  }
  return RuleIdSet(std::move(ids));
}

std::optional<std::vector<GUID>> StaleGroupRules(HvxFire::IPolicyManager* manager, const GUID& policy,
                                                 std::initializer_list<GUID> groups, const RuleIdSet& keep,
                                                 const GUID* spare) {
  CHvxPolicyList policies;
  if (!policies.Load(manager, FW_POLICY_TYPE_DEFAULT)) return std::nullopt;
  std::vector<GUID> stale;
  const GUID* uids = policies->GetUids();
  // A null uid list counts as no policies.
  const ULONGLONG count = uids != nullptr ? policies->GetCount() : 0;
  for (ULONGLONG i = 0; i < count; ++i) {
    if (!IsEqualGUID(uids[i], policy)) continue;
    CHvxPolicyIterator iterator;
    // This break and the one after the walk both stop at the first matching policy. An absent
    // policy or a failed iterator gives an empty list rather than nullopt.
    if (!iterator.Load(manager, policy)) break;
    iterator->Rewind(0);
    while (HvxFire::IGroupItem* group = iterator->NextGroup()) {
      bool named = false;
      for (const GUID& uid : groups) named = named || IsEqualGUID(*group->GroupUid(), uid);
      if (!named) continue;
      while (HvxFire::IRuleItem* item = iterator->NextRuleInGroup()) {
        const GUID& uid = *item->RuleUid();
        // The spare rule is never reported, even when the set lacks it.
        if (spare != nullptr && IsEqualGUID(uid, *spare)) continue;
        // Compared through its in-memory bytes, which is how UidFromBytes builds uids from the
        // stored ids.
        if (!keep.Contains(UidBytes(uid).data())) stale.push_back(uid);
      }
    }
    break;
  }
  return stale;
}

void NeutraliseRules(HvxFire::IPolicyManager* manager, HvxFire::IRuleBuilder* rule, const GUID& policy,
                     const std::vector<GUID>& uids, LPCWSTR function, std::u16string_view failureText) {
  for (const GUID& uid : uids) {
    rule->Reset();
    rule->SetUid(&uid);
    rule->SetEnabled(FALSE);
    rule->SetTarget(nullptr);
    rule->SetAction(FW_ACTION_BLOCK_AND_RESET_CONNECTION, nullptr, 0);
    rule->SetLog(0);
    rule->SetName(u"Deleted rule");
    // The only match is the engine's own process id, which keeps the inert rule narrow.
    if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder())
      matches->AddProcessId(GetCurrentProcessId(), 0);
    // A refusal is logged and the loop goes on with the next uid.
    CheckCoreCall(function, failureText, manager->UpdateRule(&policy, rule));
  }
}
