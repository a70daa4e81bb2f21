#include "firecore/policy/stale_rules.h"

#include <cstring>
#include <string_view>

#include "firecore/hvx_wrappers.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "shared/ptx_settings.h"

void RuleIdSet::Add(const BYTE* bytes) {
  Bytes id;
  std::memcpy(id.data(), bytes, id.size());
  m_ids.insert(id);
}

bool RuleIdSet::Contains(const BYTE* bytes) const {
  Bytes id;
  std::memcpy(id.data(), bytes, id.size());
  return m_ids.contains(id);
}

std::size_t RuleIdSet::Hash::operator()(const Bytes& bytes) const {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

RuleIdSet ActiveProgramHashes(const CPTXSettings& settings) {
  // The first rule of a hash decides, as the settings' own lookup does.
  RuleIdSet seen;
  RuleIdSet active;
  for (const auto& rule : settings.appRules) {
    if (seen.Contains(rule->md5Hash.data())) continue;
    seen.Add(rule->md5Hash.data());
    if ((rule->permission & FLAG_FORCE_DECIDER) == 0) active.Add(rule->md5Hash.data());
  }
  return active;
}

RuleIdSet IpRuleIds(const CPTXSettings& settings) {
  RuleIdSet ids;
  for (const auto& rule : settings.ipRules) ids.Add(rule->ruleId.data());
  return ids;
}

RuleIdSet SysPortRuleIds(CPTXSettings& settings) {
  RuleIdSet ids;
  for (const auto& port : settings.sysPorts) {
    ids.Add(port->GetTcpRuleId().data());
    ids.Add(port->GetUdpRuleId().data());
  }
  return ids;
}

std::optional<std::vector<GUID>> StaleGroupRules(HvxFire::IPolicyManager* manager, const GUID& policy,
                                                 std::initializer_list<GUID> groups, const RuleIdSet& keep,
                                                 const GUID* spare) {
  CHvxPolicyList policies;
  if (!policies.Load(manager, FW_POLICY_TYPE_DEFAULT)) return std::nullopt;
  std::vector<GUID> stale;
  const GUID* uids = policies->GetUids();
  const ULONGLONG count = uids != nullptr ? policies->GetCount() : 0;
  for (ULONGLONG i = 0; i < count; ++i) {
    if (!IsEqualGUID(uids[i], policy)) continue;
    CHvxPolicyIterator iterator;
    if (!iterator.Load(manager, policy)) break;
    iterator->Rewind(0);
    while (HvxFire::IGroupItem* group = iterator->NextGroup()) {
      bool named = false;
      for (const GUID& uid : groups) named = named || IsEqualGUID(*group->GroupUid(), uid);
      if (!named) continue;
      while (HvxFire::IRuleItem* item = iterator->NextRuleInGroup()) {
        const GUID& uid = *item->RuleUid();
        if (spare != nullptr && IsEqualGUID(uid, *spare)) continue;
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
    if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder())
      matches->AddProcessId(GetCurrentProcessId(), 0);
    CheckCoreCall(function, failureText, manager->UpdateRule(&policy, rule));
  }
}
