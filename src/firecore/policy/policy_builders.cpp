// The three policies as the core lacks them: attributes, declared groups, and the fixed
// rules in their evaluation order.
#include <array>
#include <span>
#include <string>

#include "firecore/fire_core.h"
#include "firecore/fire_core_log.h"
#include "firecore/policy/policy_log.h"
#include "shared/logging/logging.h"

namespace {

// Chooses how Define builds a step's rule and how Add reports the append.
enum class StepKind {
  Fixed,  // the definition as it stands
  Dhcp,   // the definition, its append logged at level 1 whatever its status
  Ask,    // the definition, enabled unless the settings are in connected standby
  Ids,    // an intrusion-detection rule
};

// One rule of a policy being built: where it goes and the text that names a failed append.
struct BuildStep {
  HvxIdIndex rule = HVXID_COUNT;
  // Into steps need their group declared among the plan's groups, which Run does before any rule.
  HvxIdIndex group = HVXID_COUNT;         // HVXID_COUNT: the top level
  // Any text given here replaces the composed message in CheckCoreCall.
  const char16_t* failureText = nullptr;  // null: "Add rule <rule> into policy <policy>"
  StepKind kind = StepKind::Fixed;
};

// Top gives a top-level rule of any kind; Into always gives a Fixed rule in a group.
constexpr BuildStep Top(HvxIdIndex rule, StepKind kind = StepKind::Fixed) { return {rule, HVXID_COUNT, nullptr, kind}; }
constexpr BuildStep Into(HvxIdIndex group, HvxIdIndex rule, const char16_t* failureText = nullptr) {
  return {rule, group, failureText, StepKind::Fixed};
}

// Everything Run needs to build one policy; the plans are constants, and PolicyBuild keeps a
// reference to one.
struct PolicyPlan {
  HvxIdIndex policy;
  BOOL log;
  bool inspectBeforeRedirect;
  std::span<const HvxIdIndex> groups;
  std::span<const BuildStep> steps;
  const char16_t* function;  // the builder's name in the log
};

constexpr HvxIdIndex kApplicationGroups[] = {HVXID_PROCESS_RULE_GROUP, HVXID_APPLICATION_GROUP, HVXID_SOLVIQUE_GROUP,
                                             HVXID_SOLVIQUE_CACHE_GROUP};
// Steps are appended in this order, which is the order the policy evaluates them.
constexpr BuildStep kApplicationSteps[] = {
    Top(HVXID_OPEN_MODE),
    Top(HVXID_ALLOW_LOOPBACK_APPLICATION),
    Top(HVXID_LOCKDOWN_MODE),
    Top(HVXID_ALLOW_DHCP_APPLICATIONPOLICY, StepKind::Dhcp),
    Top(HVXID_SOLVIQUE_BLOCK_RULE),
    Top(HVXID_CHECK_PROCESS),
    Top(HVXID_CHECK_APPLICATION),
    Top(HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN, StepKind::Ask),
    Top(HVXID_ASK_POINTPRODUCT, StepKind::Ask),
    Top(HVXID_ALLOW_ARP),
    Top(HVXID_ALLOW_OTHER_PROTO),
    Top(HVXID_ALLOW_FORCEDECIDED_APPLICATIONS),
    Top(HVXID_BOOTTIME_PROTECTION),
};
// Application policy: logged, with inspection set before redirection.
constexpr PolicyPlan kApplicationPlan = {
    HVXID_POLICY_APPLICATION, TRUE, true, kApplicationGroups, kApplicationSteps, u"CFireCore::BuildApplicationPolicy"};

constexpr HvxIdIndex kNetworkGroups[] = {HVXID_IP_RULES_GROUP,
                                         HVXID_TCP_PORTS_RULES_GROUP,
                                         HVXID_UDP_PORTS_RULES_GROUP,
                                         HVXID_STEALTH_GROUP,
                                         HVXID_STANDARD_IP_GROUP,
                                         HVXID_UNKNOWN_APPS_GROUP,
                                         HVXID_TRANSIT_PACKETS_GROUP,
                                         HVXID_FORWARDED_PORTS_GROUP,
                                         HVXID_NETWORK_APPLICATIONS_GROUP,
                                         HVXID_ICMP_GROUP};
// Group members follow the top-level rules that reach them, but each goes into its group whatever
// its place in this list.
constexpr BuildStep kNetworkSteps[] = {
    Top(HVXID_OPEN_MODE),
    Top(HVXID_LOCKDOWN_MODE),
    Top(HVXID_CHECK_BLOCKED_IPS),
    Top(HVXID_ALLOW_LOOPBACK_NETWORK),
    Top(HVXID_ALLOW_DHCP_NETWORKPOLICY, StepKind::Dhcp),
    Top(HVXID_CHECK_TRUSTED_IPS),
    Top(HVXID_NETWORK_APPLICATIONS_JUMP),
    Top(HVXID_CHECK_ICMP),
    Top(HVXID_CHECK_ICMPv6),
    Into(HVXID_ICMP_GROUP, HVXID_ICMP_ALLOW_LOCAL_IP,
         u"Update policy HVXID_ICMP_GROUP with icmp allowing local ip rule"),
    Into(HVXID_ICMP_GROUP, HVXID_ICMP_BLOCK, u"Update policy HVXID_ICMP_GROUP with icmp block rule"),
    Top(HVXID_CHECK_STANDARD_IPS_BY_TCP),
    Top(HVXID_CHECK_STANDARD_IPS_BY_UDP),
    Top(HVXID_STEALTH_MODE),
    Top(HVXID_CHECK_TCP_PORTS),
    Top(HVXID_CHECK_UDP_PORTS),
    Into(HVXID_STEALTH_GROUP, HVXID_CHECK_ALLOWED_PORTS),
    Into(HVXID_STEALTH_GROUP, HVXID_BLOCK_NON_SERVICE_PORTS),
    Into(HVXID_STANDARD_IP_GROUP, HVXID_CHECK_STANDARD_IPS),
    Top(HVXID_ALLOW_ARP),
    Top(HVXID_CHECK_TRANSIT_PACKETS_RULE),
    Into(HVXID_TRANSIT_PACKETS_GROUP, HVXID_ALLOW_TRANSIT_PACKETS_RULE),
    Top(HVXID_JUMP_UNKNOWN_APPS_RULE),
    Into(HVXID_UNKNOWN_APPS_GROUP, HVXID_CHECK_UNKNOWN_APPS),
    Into(HVXID_UNKNOWN_APPS_GROUP, HVXID_BLOCK_UNKNOWN_APP_RULE),
    Into(HVXID_UNKNOWN_APPS_GROUP, HVXID_SOLVIQUE_ALLOW_RULE,
         u"Add rule HVXID_SOLVIQUE_ALLOW_RULE into group HVXID_UNKNOWN_APPS_GROUP"),
    Into(HVXID_UNKNOWN_APPS_GROUP, HVXID_DUMMY_ALLOW_RULE),
    Into(HVXID_FORWARDED_PORTS_GROUP, HVXID_CHECK_FORWARDED_UDP_PORTS),
    Into(HVXID_FORWARDED_PORTS_GROUP, HVXID_CHECK_FORWARDED_TCP_PORTS),
};
constexpr PolicyPlan kNetworkPlan = {HVXID_POLICY_NETWORK, TRUE,          false,
                                     kNetworkGroups,       kNetworkSteps, u"CFireCore::BuildNetworkPolicy"};

// Every intrusion-detection rule, in table order.
constexpr auto kIdsSteps = [] {
  // The size comes from the same identifier range that ids_rules.cpp asserts for its match table.
  std::array<BuildStep, HVXID_IDS_CVE_2010_0020 - HVXID_IDS_TEST + 1> steps{};
  for (std::size_t i = 0; i < steps.size(); ++i)
    steps[i] = Top(static_cast<HvxIdIndex>(HVXID_IDS_TEST + i), StepKind::Ids);
  return steps;
}();
// IDS policy: not logged, with no groups and only plug-in rules.
constexpr PolicyPlan kIdsPlan = {HVXID_POLICY_IDS, FALSE, false, {}, kIdsSteps, u"CFireCore::BuildIdsPolicy"};

class PolicyBuild {
 public:
  PolicyBuild(CFireCore& core, HvxFire::IPolicyManager* manager, const PolicyPlan& plan, bool askEnabled)
      : core_(core), manager_(manager), plan_(plan), askEnabled_(askEnabled) {}

  // Returns true only when AddPolicy succeeds; a rule that fails is only reported, and the policy
  // is still added without it.
  bool Run() {
    CHvxPolicyBuilder policy;
    if (!policy.Load(manager_)) return false;
    const HvxIdEntry& entry = core_.GetHvxIdEntry(plan_.policy);
    policy->Reset();
    policy->SetUid(&entry.uid, FW_POLICY_TYPE_DEFAULT);
    policy->SetLog(plan_.log);
    // Traffic that no rule decides is allowed.
    policy->SetDefaultAction(FW_ACTION_ALLOW, nullptr);
    policy->SetName(entry.name.c_str());
    policy->SetPolicyOption(1, 0);
    if (plan_.inspectBeforeRedirect) {
      CheckCoreCall(plan_.function, u"Set SetInspectBeforeRedirect to true for policy " + entry.name,
                    policy->SetInspectBeforeRedirect(TRUE));
    }
    for (const HvxIdIndex group : plan_.groups) policy->AddGroup(&core_.GetHvxId(group));
    for (const BuildStep& step : plan_.steps) Add(policy.Get(), step);
    return CheckCoreCall(plan_.function, u"Add policy " + entry.name,
                         manager_->AddPolicy(policy.Get(), nullptr, nullptr)) == FWSTATUS_SUCCESS;
  }

 private:
  // Ask rules take the settings' flag, and IDS rules go through BuildIdsRule; Fixed and Dhcp keep
  // the definition's own flag.
  bool Define(HvxFire::IRuleBuilder* rule, const BuildStep& step) {
    switch (step.kind) {
      case StepKind::Ask:
        return core_.DefineFixedRule(rule, step.rule, askEnabled_);
      case StepKind::Ids:
        return core_.BuildIdsRule(rule, step.rule, nullptr);
      case StepKind::Fixed:
      case StepKind::Dhcp:
        break;
    }
    return core_.DefineFixedRule(rule, step.rule);
  }

  // A fresh rule builder, the rule's definition, and, when both were had, the append.
  void Add(HvxFire::IPolicyBuilder* policy, const BuildStep& step) {
    CHvxRuleBuilder rule;
    // A rule whose builder or definition cannot be had is skipped without a report.
    if (!rule.Load(manager_) || !Define(rule.Get(), step)) return;
    const FWSTATUS status = step.group == HVXID_COUNT ? policy->AddRule(rule.Get())
                                                      : policy->AddRuleToGroup(&core_.GetHvxId(step.group), rule.Get());
    const std::u16string& name = core_.GetHvxIdEntry(step.rule).name;
    // Dhcp steps log their status at level 1 and skip CheckCoreCall, even on success.
    if (step.kind == StepKind::Dhcp) {
      ETW_LOG(1, kFireCoreLogFile, u"CFireCore::AddDhcpRule", u"Add DHCP rule %s, FWSTATUS = %d", name, status);
      return;
    }
    if (step.failureText != nullptr) {
      CheckCoreCall(plan_.function, step.failureText, status);
    } else {
      CheckCoreCall(plan_.function, u"Add rule " + name + u" into policy " + core_.GetHvxIdEntry(plan_.policy).name,
                    status);
    }
  }

  CFireCore& core_;
  HvxFire::IPolicyManager* manager_;
  const PolicyPlan& plan_;
  bool askEnabled_;
};

}  // namespace

// Ask rules are enabled unless the settings report connected standby.
bool CFireCore::BuildApplicationPolicy(const CPTXSettings& settings) {
  CHvxPolicyManager manager;
  return LoadPolicyManager(manager) &&
         PolicyBuild(*this, manager.Get(), kApplicationPlan, settings.connectedStandby == 0).Run();
}

bool CFireCore::BuildNetworkPolicy() {
  CHvxPolicyManager manager;
  // The network and IDS plans have no Ask step, so the false passed here has no effect.
  return LoadPolicyManager(manager) && PolicyBuild(*this, manager.Get(), kNetworkPlan, false).Run();
}

bool CFireCore::BuildIdsPolicy() {
  CHvxPolicyManager manager;
  return LoadPolicyManager(manager) && PolicyBuild(*this, manager.Get(), kIdsPlan, false).Run();
}
