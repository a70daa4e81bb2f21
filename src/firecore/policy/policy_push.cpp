// The push of the settings into the core's tree, and the operations that touch the whole
// tree from outside a push: deleting the policies, switching the ask rules, and the core's
// reply-time floor.
#include "firecore/fire_core.h"
#include "firecore/fire_core_log.h"
#include "firecore/policy/policy_log.h"
#include "shared/logging/logging.h"

namespace {

constexpr DWORD kMinMaxPointProductReplyTime = 600;

}  // namespace

bool CFireCore::PushSettings(CPTXSettings& settings, bool deletePolicies) {
  if (!IsCoreLoaded()) Init();
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  // Without a core nothing was pushed: the engine keeps its change mask and pushes again.
  if (!control) return false;
  if (!settings.GetEnableFirewall()) {
    DeletePolicies();
    ETW_LOG(1, kFireCoreLogFile, u"CFireCore::PushSettings",
            u"Policies is deleted from FireCore because GetEnableFirewall = %d", settings.enableFirewall);
    return true;
  }
  if (deletePolicies) DeletePolicies();

  bool result = true;
  if (!IsPolicyPresent(GetHvxId(HVXID_POLICY_APPLICATION), FW_POLICY_TYPE_DEFAULT))
    result = BuildApplicationPolicy(settings) && result;
  if (!IsPolicyPresent(GetHvxId(HVXID_POLICY_NETWORK), FW_POLICY_TYPE_DEFAULT)) result = BuildNetworkPolicy() && result;
  if (!IsPolicyPresent(GetHvxId(HVXID_POLICY_IDS), FW_POLICY_TYPE_DEFAULT)) result = BuildIdsPolicy() && result;

  // A step that could not get the policy manager or a builder did not happen; a refused
  // rule only shows in the log.
  const unsigned failuresBefore = HvxObtainFailures();
  bool reached = UpdateApplicationRules(settings);
  reached = UpdateNetworkApplicationRules(settings) && reached;
  UpdateSqRules();  // false also when shutting down
  AddLinkLocalRule(settings);
  reached = UpdateIpRules(settings) && reached;
  reached = UpdatePortRules(settings) && reached;
  UpdateTeredoRule(settings);
  reached = UpdateIcmpAndBootRules(settings) && reached;
  reached = UpdateSecurityModeRules(settings) && reached;
  reached = UpdateIdsRules(settings) && reached;
  reached = UpdateLocalAddressRules() && reached;
  reached = CleanUpApplicationRules(settings) && reached;
  reached = CleanUpIpRules(settings) && reached;
  reached = CleanUpPortRules(settings) && reached;
  // The reply-time floor is not part of the tree: a core that offers no global
  // configuration takes the push all the same.
  const unsigned failuresBeforeReplyTime = HvxObtainFailures();
  EnsureMaxPointProductReplyTime();
  const unsigned replyTimeFailures = HvxObtainFailures() - failuresBeforeReplyTime;
  // The engine's own process is always allowed.
  reached = UpdateProcessRule(GetCurrentProcessId(), true, true, false, false) && reached;
  return result && reached && HvxObtainFailures() - replyTimeFailures == failuresBefore;
}

bool CFireCore::DeletePolicies() {
  if (!IsCoreLoaded()) Init();
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  CHvxPolicyManager manager;
  if (!control || !manager.Load(control.Get())) return false;
  constexpr LPCWSTR kFunction = u"CFireCore::DeletePolicies";
  const std::pair<HvxIdIndex, const char16_t*> policies[] = {{HVXID_POLICY_APPLICATION, u"Delete application policy"},
                                                             {HVXID_POLICY_NETWORK, u"Delete network policy"},
                                                             {HVXID_POLICY_IDS, u"Delete IDS policy"}};
  bool deleted = true;
  for (const auto& [policy, text] : policies) {
    deleted = CheckCoreCall(kFunction, text, manager->DeletePolicy(&GetHvxId(policy))) == FWSTATUS_SUCCESS && deleted;
  }
  return deleted;
}

bool CFireCore::EnableAskPointProductRules(bool enable) {
  constexpr LPCWSTR kFunction = u"CFireCore::EnableAskPointProductRules";
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder ask, askKnownDomain, sqAsk;
  for (CHvxRuleBuilder* builder : {&ask, &askKnownDomain, &sqAsk}) {
    if (!builder->Load(manager.Get())) return false;
  }
  // An ask rule without its matches would ask about all traffic: it goes out disabled.
  for (const auto& [builder, id] : {std::pair{&ask, HVXID_ASK_POINTPRODUCT},
                                    std::pair{&askKnownDomain, HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN}}) {
    if (!DefineFixedRule(builder->Get(), id, enable) && enable)
      DisableWithoutMatches(builder->Get(), kFunction, GetHvxIdEntry(id).name);
  }
  DefineSqAskRule(sqAsk.Get(), enable);
  const GUID& applicationPolicy = GetHvxId(HVXID_POLICY_APPLICATION);
  const std::pair<HvxFire::IRuleBuilder*, const char16_t*> updates[] = {
      {ask.Get(), enable ? u"Enable rule HVXID_ASK_POINTPRODUCT in policy HVXID_POLICY_APPLICATION"
                         : u"Disable rule HVXID_ASK_POINTPRODUCT in policy HVXID_POLICY_APPLICATION"},
      {askKnownDomain.Get(), enable ? u"Enable rule HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN in policy HVXID_POLICY_APPLICATION"
                                    : u"Disable rule HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN in policy HVXID_POLICY_APPLICATION"},
      {sqAsk.Get(), enable ? u"Enable rule HVXID_SOLVIQUE_ASKPP_RULE in policy HVXID_POLICY_APPLICATION"
                           : u"Disable rule HVXID_SOLVIQUE_ASKPP_RULE in policy HVXID_POLICY_APPLICATION"}};
  bool updated = true;
  for (const auto& [rule, text] : updates) {
    updated = CheckCoreCall(kFunction, text, manager->UpdateRule(&applicationPolicy, rule)) == FWSTATUS_SUCCESS && updated;
  }
  return updated;
}

bool CFireCore::EnsureMaxPointProductReplyTime() {
  constexpr LPCWSTR kFunction = u"CFireCore::EnsureMaxPointProductReplyTime";
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  CHvxGlobalConfig config;
  if (!control || !config.Load(control.Get())) return true;
  // Only ever raised: a longer time set by someone else stays.
  if (config->GetMaxPointProductReplyTime() >= kMinMaxPointProductReplyTime) return true;
  CHvxGlobalConfigBuilder builder;
  if (!builder.Load(control.Get())) return true;
  if (CheckCoreCall(kFunction, u"HvxFire::IGlobalConfigBuilder::SetMaxPointProductReplyTime",
                    builder->SetMaxPointProductReplyTime(kMinMaxPointProductReplyTime)) != FWSTATUS_SUCCESS)
    return false;
  return CheckCoreCall(kFunction, u"HvxFire::IGlobalConfigBuilder::Apply", builder->Apply()) == FWSTATUS_SUCCESS;
}
