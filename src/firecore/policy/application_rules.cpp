// The settings' application rules in the application policy: the SYSTEM rule, one rule
// per program, the shared rule of the force-decided programs, and the removal of program
// rules the settings no longer hold.
#include "firecore/fire_core.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "firecore/policy/stale_rules.h"

namespace {

constexpr LPCWSTR kUpdateApplicationRules = u"CFireCore::UpdateApplicationRules";
constexpr WCHAR kSystemProcess[] = u"SYSTEM";

}  // namespace

bool CFireCore::UpdateApplicationRules(const CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder programRule;
  CHvxRuleBuilder forceRule;
  if (!programRule.Load(manager.Get()) || !forceRule.Load(manager.Get())) return true;
  const GUID& applicationPolicy = GetHvxId(HVXID_POLICY_APPLICATION);
  const GUID& applicationGroup = GetHvxId(HVXID_APPLICATION_GROUP);
  const GUID& solviqueGroup = GetHvxId(HVXID_SOLVIQUE_GROUP);
  const bool sqEnabled = settings.GetEnableSq() != 0;
  HvxFire::IRuleBuilder* rule = programRule.Get();
  HvxFire::IRuleBuilder* force = forceRule.Get();
  DefineFixedRule(force, HVXID_ALLOW_FORCEDECIDED_APPLICATIONS);

  const HvxIdEntry& system = GetHvxIdEntry(HVXID_SYSTEM_APPLICATIONS);
  rule->Reset();
  rule->SetUid(&system.uid);
  rule->SetEnabled(TRUE);
  rule->SetTarget(nullptr);
  rule->SetAction(sqEnabled ? FW_ACTION_JUMP : FW_ACTION_ALLOW, sqEnabled ? &solviqueGroup : nullptr, 0);
  rule->SetLog(0);
  rule->SetName(system.name.c_str());
  rule->SetEdgeTraversal(TRUE, 0);
  if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder()) {
    matches->AddApplication(kSystemProcess, static_cast<DWORD>(std::size(kSystemProcess) - 1), 0);
    CheckCoreCall(kUpdateApplicationRules, u"Add rule HVXID_SYSTEM_APPLICATIONS into policy HVXID_POLICY_APPLICATION",
                  manager->AddRuleToGroup(&applicationPolicy, &applicationGroup, rule));
  }

  bool forceHasMatches = false;
  bool forceLacksMatches = false;
  for (const auto& app : settings.appRules) {
    const bool checkReputation = sqEnabled && app->enableSq != 0;
    const DWORD access = app->permission & 0xFF;
    const bool forceDecided = (app->permission & FLAG_FORCE_DECIDER) != 0;
    m_processCache.Update(0, app->md5Hash.data(), access, forceDecided ? TRUE : FALSE, checkReputation ? TRUE : FALSE);
    if (forceDecided) {
      if (settings.bootTimeProtection == 0) continue;
      if (HvxFire::IMatchListBuilder* matches = force->GetMatchListBuilder()) {
        matches->AddApplicationHash(app->md5Hash.data(), 0);
        force->SetEnabled(TRUE);
        forceHasMatches = true;
      } else {
        forceLacksMatches = true;
      }
      continue;
    }
    const GUID uid = UidFromBytes(app->md5Hash.data());
    rule->Reset();
    rule->SetUid(&uid);
    rule->SetEnabled(TRUE);
    rule->SetTarget(nullptr);
    rule->SetLog(0);
    rule->SetName(app->path.c_str());
    rule->SetAction(checkReputation ? FW_ACTION_JUMP : FW_ACTION_ALLOW, checkReputation ? &solviqueGroup : nullptr, 0);
    HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
    if (matches == nullptr) continue;
    matches->AddApplicationHash(app->md5Hash.data(), 0);
    switch (access) {
      case PERMISSION_BLOCK_OR_ASK:
      case PERMISSION_DENY_ONCE:  // a stored deny-once blocks, as a decision about a process does
        rule->SetAction(FW_ACTION_BLOCK_AND_RESET_CONNECTION, nullptr, 0);
        rule->SetLog(1);
        break;
      case PERMISSION_OUTBOUND_ONLY:
        matches->AddDirection(FW_DIRECTION_OUTBOUND, 0);
        break;
      case PERMISSION_FULL:
        if (app->edgeTraversal != 0) rule->SetEdgeTraversal(TRUE, 0);
        break;
      default:  // ALLOW-ONCE and unknown accesses allow
        break;
    }
    CheckCoreCall(kUpdateApplicationRules, u"Add rule HVXID_APPLICATION_GROUP into policy HVXID_POLICY_APPLICATION",
                  manager->AddRuleToGroup(&applicationPolicy, &applicationGroup, rule));
  }
  if (forceLacksMatches && !forceHasMatches) {
    DisableWithoutMatches(force, kUpdateApplicationRules, GetHvxIdEntry(HVXID_ALLOW_FORCEDECIDED_APPLICATIONS).name);
  }
  CheckCoreCall(kUpdateApplicationRules, u"Update rule HVXID_POLICY_APPLICATION",
                manager->UpdateRule(&applicationPolicy, force));
  return true;
}

bool CFireCore::CleanUpApplicationRules(const CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  const GUID& applicationPolicy = GetHvxId(HVXID_POLICY_APPLICATION);
  const auto stale = StaleGroupRules(manager.Get(), applicationPolicy, {GetHvxId(HVXID_APPLICATION_GROUP)},
                                     ActiveProgramHashes(settings), &GetHvxId(HVXID_SYSTEM_APPLICATIONS));
  if (!stale) return false;
  CHvxRuleBuilder rule;
  if (stale->empty() || !rule.Load(manager.Get())) return true;
  for (const GUID& uid : *stale) {
    CheckCoreCall(u"CFireCore::CleanUpApplicationRules", u"Clean up application rule",
                  manager->DeleteRule(&applicationPolicy, &uid));
  }
  return true;
}
