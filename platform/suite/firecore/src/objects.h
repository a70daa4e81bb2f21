// The objects of the stand-in core, each made with one reference for its caller.
#pragma once

#include "calls.h"
#include "tree.h"

#include <hvxfire/stand_in_control.h>

#include <memory>
#include <optional>
#include <vector>

namespace hvxfwctl {

class Machine;

HvxFire::IRegisterPointProduct* NewPointProduct();
HvxFire::IControl* NewControl(const GUID& pointProductId);
HvxFire::IPolicyManager* NewPolicyManager();
HvxFire::IPolicyBuilder* NewPolicyBuilder();
HvxFire::IRuleBuilder* NewRuleBuilder();
// Null when the machine holds no such policy.
HvxFire::IPolicyIterator* NewPolicyIterator(const GUID& policyUid);
HvxFire::IExistingPolicyList* NewPolicyList(std::vector<GUID> uids);
HvxFire::IGlobalConfigAndStateInfo* NewGlobalConfigInfo();
HvxFire::IGlobalConfigBuilder* NewGlobalConfigBuilder();
HvxFire::IConnectionTable* NewConnectionTable();
HvxFire::IOpenedEndpointTable* NewEndpointTable();
HvxFire::IIpConfigChanged* NewIpConfig(std::shared_ptr<const std::vector<Adapter>> adapters);
ITestControl* NewTestControl();

// The rule or policy a builder of this core holds; null for a builder of anyone else.
const Rule* RuleOf(HvxFire::IRuleBuilder* builder);
const Policy* PolicyOf(HvxFire::IPolicyBuilder* builder);

// Calls the sink's OnEvent with an event made from `spec`, destroyed when the call returns.
void DeliverEvent(HvxFire::IPointProductNotify* sink, const EventSpec& spec);

// The status an operation must fail with now, if a test asked for one (counts the call).
std::optional<FWSTATUS> Injected(Op op);

// Runs `change` unless the operation must fail; the operation's status.
template <class Change>
FWSTATUS Perform(Op op, Change&& change) {
  if (const auto failed = Injected(op)) return *failed;
  change();
  return FWSTATUS_SUCCESS;
}

// An operation refused with `status` (unless a test made it fail otherwise).
inline FWSTATUS Refuse(Op op, FWSTATUS status = FWSTATUS_INVALID_PARAMETER) {
  if (const auto failed = Injected(op)) return *failed;
  return status;
}

// Hands out an interface that `make` makes: FWSTATUS_INVALID_PARAMETER for a null out
// pointer, the injected failure, or `missing` when `make` gives null.
template <class Interface, class Make>
FWSTATUS HandOut(Op op, Interface** out, Make&& make, FWSTATUS missing = FWSTATUS_FAILURE) {
  if (out == nullptr) return Refuse(op);
  *out = nullptr;
  if (const auto failed = Injected(op)) return *failed;
  *out = make();
  return *out != nullptr ? FWSTATUS_SUCCESS : missing;
}

}  // namespace hvxfwctl
