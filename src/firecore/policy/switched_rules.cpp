// Fixed rules that stand for one setting each, replaced on every push by their definition
// with the setting's enabled flag: the security level's open and lockdown modes, the
// stealth jump, the checks of inbound pings and boot-time protection.
#include <initializer_list>

#include "firecore/fire_core.h"
#include "firecore/policy/policy_log.h"

namespace {

constexpr DWORD kOpenLevel = 0;
constexpr DWORD kStealthLevel = 4;
constexpr DWORD kLockdownLevel = 5;

// One replacement of a switched rule: the policy it stands in and the failure text.
struct RuleUpdate {
  HvxIdIndex policy;
  const char16_t* failureText;
};

// Sends the fixed rule with `enabled` into each policy named. A rule that needs matches
// and gets no match list goes out disabled, since without them it would apply to all.
void SendSwitchedRule(CFireCore& core, HvxFire::IPolicyManager* manager, HvxFire::IRuleBuilder* rule, HvxIdIndex id,
                      bool enabled, std::initializer_list<RuleUpdate> updates, LPCWSTR function) {
  if (!core.DefineFixedRule(rule, id, enabled) && enabled)
    DisableWithoutMatches(rule, function, core.GetHvxIdEntry(id).name);
  for (const RuleUpdate& update : updates) {
    CheckCoreCall(function, update.failureText, manager->UpdateRule(&core.GetHvxId(update.policy), rule));
  }
}

}  // namespace

bool CFireCore::UpdateSecurityModeRules(const CPTXSettings& settings) {
  constexpr LPCWSTR kFunction = u"CFireCore::UpdateSecurityModeRules";
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder rule;
  if (!rule.Load(manager.Get())) return true;
  SendSwitchedRule(*this, manager.Get(), rule.Get(), HVXID_OPEN_MODE, settings.securityLevel == kOpenLevel,
                   {{HVXID_POLICY_NETWORK, u"Update policy HVXID_POLICY_NETWORK with open mode rule"},
                    {HVXID_POLICY_APPLICATION, u"Update policy HVXID_POLICY_APPLICATION with open mode rule"}},
                   kFunction);
  SendSwitchedRule(*this, manager.Get(), rule.Get(), HVXID_LOCKDOWN_MODE, settings.securityLevel == kLockdownLevel,
                   {{HVXID_POLICY_NETWORK, u"Update policy HVXID_POLICY_NETWORK with lockdown mode rule"},
                    {HVXID_POLICY_APPLICATION, u"Update policy HVXID_POLICY_APPLICATION with lockdown mode rule"}},
                   kFunction);
  // Inbound connection attempts always pass the stealth group, which refuses every port
  // that no open service holds.
  SendSwitchedRule(*this, manager.Get(), rule.Get(), HVXID_STEALTH_MODE, true,
                   {{HVXID_POLICY_NETWORK, u"Update policy HVXID_POLICY_NETWORK with stealth mode rule"}}, kFunction);
  return true;
}

bool CFireCore::UpdateIcmpAndBootRules(const CPTXSettings& settings) {
  constexpr LPCWSTR kFunction = u"CFireCore::UpdateIcmpAndBootRules";
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder icmp;
  CHvxRuleBuilder boot;
  if (!icmp.Load(manager.Get()) || !boot.Load(manager.Get())) return true;
  const bool checkPings = settings.securityLevel == kStealthLevel || settings.allowIcmp == 0;
  SendSwitchedRule(*this, manager.Get(), icmp.Get(), HVXID_CHECK_ICMP, checkPings,
                   {{HVXID_POLICY_NETWORK, u"Update policy HVXID_POLICY_NETWORK with check ICMP rule"}}, kFunction);
  SendSwitchedRule(*this, manager.Get(), icmp.Get(), HVXID_CHECK_ICMPv6, checkPings,
                   {{HVXID_POLICY_NETWORK, u"Update policy HVXID_POLICY_NETWORK with check ICMPv6 rule"}}, kFunction);
  SendSwitchedRule(
      *this, manager.Get(), boot.Get(), HVXID_BOOTTIME_PROTECTION, settings.bootTimeProtection != 0,
      {{HVXID_POLICY_APPLICATION, u"Update policy HVXID_POLICY_APPLICATION with boot-time protection rule"}},
      kFunction);
  return true;
}
