// The policy builder: a policy's attributes, its declared groups and its first rules, each
// rule copied from the rule builder when it is added.
#include "objects.h"
#include "ref_counted.h"

namespace hvxfwctl {
namespace {

// Holds one Policy that PolicyManager::AddPolicy copies into the tree; each setter counts its call
// through Injected, so a test can make any of them fail before it changes anything.
class PolicyBuilder final : public RefCounted<HvxFire::IPolicyBuilder> {
 public:
  const Policy& policy() const { return policy_; }

  FWSTATUS Reset() override {
    return Perform(Op::IPolicyBuilder_Reset, [&] { policy_ = Policy{}; });
  }
  FWSTATUS SetDefaultAction(DWORD action, const GUID* target) override {
    return Perform(Op::IPolicyBuilder_SetDefaultAction, [&] {
      policy_.header.defaultAction = action;
      // A null target clears a target set earlier rather than keeping it.
      policy_.header.defaultTarget = target != nullptr ? std::optional<GUID>(*target) : std::nullopt;
    });
  }
  FWSTATUS SetLog(BOOL log) override {
    return Perform(Op::IPolicyBuilder_SetLog, [&] { policy_.header.log = log != 0; });
  }
  FWSTATUS SetUid(const GUID* uid, DWORD policyType) override {
    // Refuse still counts the call, so an injected failure takes precedence over
    // FWSTATUS_INVALID_POLICY_UID.
    if (uid == nullptr || IsNullGuid(*uid)) return Refuse(Op::IPolicyBuilder_SetUid, FWSTATUS_INVALID_POLICY_UID);
    return Perform(Op::IPolicyBuilder_SetUid, [&] {
      policy_.header.uid = *uid;
      policy_.header.type = policyType;
    });
  }
  FWSTATUS SetName(LPCWSTR name) override {
    if (name == nullptr) return Refuse(Op::IPolicyBuilder_SetName);
    return Perform(Op::IPolicyBuilder_SetName, [&] { policy_.header.name = name; });
  }
  FWSTATUS AddGroup(const GUID* groupUid) override {
    // The injected failure is checked before the group uid; otherwise the status is
    // Policy::AddGroup's own.
    if (const auto failed = Injected(Op::IPolicyBuilder_AddGroup)) return *failed;
    if (groupUid == nullptr || IsNullGuid(*groupUid)) return FWSTATUS_INVALID_GROUP_UID;
    return policy_.AddGroup(*groupUid);
  }
  FWSTATUS AddRuleToGroup(const GUID* groupUid, HvxFire::IRuleBuilder* rule) override {
    if (const auto failed = Injected(Op::IPolicyBuilder_AddRuleToGroup)) return *failed;
    if (groupUid == nullptr) return FWSTATUS_INVALID_GROUP_UID;
    return Put(groupUid, rule);
  }
  FWSTATUS AddRule(HvxFire::IRuleBuilder* rule) override {
    if (const auto failed = Injected(Op::IPolicyBuilder_AddRule)) return *failed;
    return Put(nullptr, rule);
  }
  FWSTATUS SetPolicyOption(DWORD option, DWORD value) override {
    return Perform(Op::IPolicyBuilder_SetPolicyOption, [&] {
      // Zero removes the option, so the map only ever holds nonzero values.
      if (value == 0) {
        policy_.header.options.erase(option);
      } else {
        policy_.header.options[option] = value;
      }
    });
  }
  FWSTATUS SetInspectBeforeRedirect(BOOL inspect) override {
    return Perform(Op::IPolicyBuilder_SetInspectBeforeRedirect,
                   [&] { policy_.header.inspectBeforeRedirect = inspect != 0; });
  }
  HVXFWCTL_RESERVED(1, 2, 3, 4, 5)

 private:
  // Copies the rule as the rule builder holds it now; a builder from another implementation gives
  // FWSTATUS_INVALID_PARAMETER, and a null groupUid is passed on to PutRule.
  FWSTATUS Put(const GUID* groupUid, HvxFire::IRuleBuilder* builder) {
    const Rule* rule = RuleOf(builder);
    if (rule == nullptr) return FWSTATUS_INVALID_PARAMETER;
    return policy_.PutRule(groupUid, *rule);
  }

  Policy policy_;
};

}  // namespace

HvxFire::IPolicyBuilder* NewPolicyBuilder() { return new PolicyBuilder(); }

const Policy* PolicyOf(HvxFire::IPolicyBuilder* builder) {
  // Only builders made by NewPolicyBuilder cast; any other implementation yields null.
  const auto* ours = dynamic_cast<const PolicyBuilder*>(builder);
  return ours != nullptr ? &ours->policy() : nullptr;
}

}  // namespace hvxfwctl
