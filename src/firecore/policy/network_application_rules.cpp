// Programs with full access and a network scope: one numbered rule each in the network
// policy's network-application group, which the network policy reaches before its address
// and port checks.
#include "firecore/fire_core.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"

namespace {

constexpr DWORD kScopeAnyAddress = 2;

}  // namespace

bool CFireCore::UpdateNetworkApplicationRules(const CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  const GUID& networkPolicy = GetHvxId(HVXID_POLICY_NETWORK);
  const GUID& group = GetHvxId(HVXID_NETWORK_APPLICATIONS_GROUP);
  // The last push's rules are numbered from 1 without a gap: the first missing number ends them.
  for (DWORD number = 1;; ++number) {
    const GUID uid = UidWithCounter(group, number);
    if (manager->DeleteRule(&networkPolicy, &uid) != FWSTATUS_SUCCESS) break;
  }
  // Only a rule the core took uses up its number, so that the next push's deletion, which
  // stops at the first gap, reaches every rule of this one.
  DWORD taken = 0;
  for (const auto& app : settings.appRules) {
    if ((app->permission & 0xFF) != PERMISSION_FULL || app->scope == 0) continue;
    if (AddNetworkApplicationRule(UidWithCounter(group, taken + 1), *app)) ++taken;
  }
  return true;
}

bool CFireCore::AddNetworkApplicationRule(const GUID& uid, const CPTXAppRule& appRule) {
  constexpr LPCWSTR kFunction = u"CFireCore::AddNetworkApplicationRule";
  CHvxPolicyManager manager;
  CHvxRuleBuilder builder;
  if (!LoadPolicyManager(manager) || !builder.Load(manager.Get())) return false;
  HvxFire::IRuleBuilder* rule = builder.Get();
  rule->Reset();
  rule->SetUid(&uid);
  rule->SetEnabled(TRUE);
  rule->SetTarget(nullptr);
  rule->SetLog(0);
  rule->SetName(appRule.path.c_str());
  rule->SetEdgeTraversal(TRUE, 0);
  // From any address (scope 2), else from the addresses the standard-address group accepts.
  if (appRule.scope == kScopeAnyAddress) {
    rule->SetAction(FW_ACTION_ALLOW, nullptr, 0);
  } else {
    rule->SetAction(FW_ACTION_JUMP, &GetHvxId(HVXID_STANDARD_IP_GROUP), 0);
  }
  if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder()) {
    matches->AddApplicationHash(appRule.md5Hash.data(), 0);
  } else {
    DisableWithoutMatches(rule, kFunction, appRule.path);
  }
  return CheckCoreCall(kFunction, u"Add network application rule into group HVXID_NETWORK_APPLICATIONS_GROUP",
                       manager->AddRuleToGroup(&GetHvxId(HVXID_POLICY_NETWORK),
                                               &GetHvxId(HVXID_NETWORK_APPLICATIONS_GROUP), rule)) == FWSTATUS_SUCCESS;
}
