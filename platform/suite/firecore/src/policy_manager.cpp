// The policy manager: the tree's operations by uid, each under the machine's data lock.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"

#include <atomic>

namespace hvxfwctl {
namespace {

// Each tree change runs through Machine::ChangeTree, so a success marks the tree for saving and a
// failure status leaves the saver untouched.
class PolicyManager final : public RefCounted<HvxFire::IPolicyManager> {
 public:
  FWSTATUS GetPolicyBuilder(HvxFire::IPolicyBuilder** builder) override {
    return HandOut(Op::IPolicyManager_GetPolicyBuilder, builder, NewPolicyBuilder);
  }
  FWSTATUS GetRuleBuilder(HvxFire::IRuleBuilder** builder) override {
    return HandOut(Op::IPolicyManager_GetRuleBuilder, builder, NewRuleBuilder);
  }
  FWSTATUS GetPolicyIterator(HvxFire::IPolicyIterator** iterator, const GUID* policyUid) override {
    // A null policy uid or a uid the tree lacks yields null, which HandOut turns into
    // FWSTATUS_INVALID_POLICY_UID.
    return HandOut(
        Op::IPolicyManager_GetPolicyIterator, iterator,
        [&]() -> HvxFire::IPolicyIterator* { return policyUid != nullptr ? NewPolicyIterator(*policyUid) : nullptr; },
        FWSTATUS_INVALID_POLICY_UID);
  }
  FWSTATUS GetExistingPolicyList(HvxFire::IExistingPolicyList** list, DWORD policyType) override {
    return HandOut(Op::IPolicyManager_GetExistingPolicyList, list, [&] {
      // The uids are copied under the data lock, so the list does not follow later tree changes.
      return NewPolicyList(Machine::Get().WithData([&](MachineData& data) { return data.tree.Uids(policyType); }));
    });
  }
  FWSTATUS AddPolicy(HvxFire::IPolicyBuilder* builder, GUID* policyUid, ULONGLONG* handle) override {
    if (const auto failed = Injected(Op::IPolicyManager_AddPolicy)) return *failed;
    const Policy* policy = PolicyOf(builder);
    if (policy == nullptr) return FWSTATUS_INVALID_PARAMETER;
    const FWSTATUS status = Machine::Get().ChangeTree([&](MachineData& data) { return data.tree.AddPolicy(*policy); });
    if (status != FWSTATUS_SUCCESS) return status;
    // The uid reported back is the builder's, read after the tree took its copy.
    if (policyUid != nullptr) *policyUid = policy->header.uid;
    // Handles come from one counter shared by every manager and are drawn only on success: the
    // first added policy gets 1, the next 2.
    if (handle != nullptr) *handle = ++lastHandle_;
    return status;
  }
  FWSTATUS DeletePolicy(const GUID* policyUid) override {
    if (const auto failed = Injected(Op::IPolicyManager_DeletePolicy)) return *failed;
    if (policyUid == nullptr) return FWSTATUS_INVALID_POLICY_UID;
    return Machine::Get().ChangeTree([&](MachineData& data) { return data.tree.DeletePolicy(*policyUid); });
  }
  FWSTATUS UpdateRule(const GUID* policyUid, HvxFire::IRuleBuilder* rule) override {
    if (const auto failed = Injected(Op::IPolicyManager_UpdateRule)) return *failed;
    return InPolicy(policyUid, rule, [](Policy& policy, const Rule& built) { return policy.UpdateRule(built); });
  }
  FWSTATUS AddRuleToGroup(const GUID* policyUid, const GUID* groupUid, HvxFire::IRuleBuilder* rule) override {
    if (const auto failed = Injected(Op::IPolicyManager_AddRuleToGroup)) return *failed;
    if (groupUid == nullptr) return FWSTATUS_INVALID_GROUP_UID;
    return InPolicy(policyUid, rule,
                    [&](Policy& policy, const Rule& built) { return policy.PutRule(groupUid, built); });
  }
  FWSTATUS DeleteRule(const GUID* policyUid, const GUID* ruleUid) override {
    if (const auto failed = Injected(Op::IPolicyManager_DeleteRule)) return *failed;
    if (ruleUid == nullptr) return FWSTATUS_INVALID_RULE_UID;
    return Machine::Get().ChangeTree([&](MachineData& data) {
      // A null or unknown policy uid gives FWSTATUS_INVALID_POLICY_UID; the rule's own status
      // comes from Policy::DeleteRule.
      Policy* policy = policyUid != nullptr ? data.tree.Find(*policyUid) : nullptr;
      return policy != nullptr ? policy->DeleteRule(*ruleUid) : FWSTATUS_INVALID_POLICY_UID;
    });
  }
  HVXFWCTL_RESERVED(1, 2, 3, 4, 5)

 private:
  // Runs `change` on the policy with the builder's rule.
  template <class Change>
  static FWSTATUS InPolicy(const GUID* policyUid, HvxFire::IRuleBuilder* builder, Change&& change) {
    // The builder's rule is resolved before the data lock is taken, and a foreign builder fails
    // without touching the tree.
    const Rule* rule = RuleOf(builder);
    if (rule == nullptr) return FWSTATUS_INVALID_PARAMETER;
    return Machine::Get().ChangeTree([&](MachineData& data) {
      Policy* policy = policyUid != nullptr ? data.tree.Find(*policyUid) : nullptr;
      return policy != nullptr ? change(*policy, *rule) : FWSTATUS_INVALID_POLICY_UID;
    });
  }

  // Static, so handles keep rising across managers for the life of the library.
  static inline std::atomic<ULONGLONG> lastHandle_{0};
};

}  // namespace

HvxFire::IPolicyManager* NewPolicyManager() { return new PolicyManager(); }

}  // namespace hvxfwctl
