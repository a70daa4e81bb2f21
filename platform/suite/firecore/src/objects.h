// The objects of the stand-in core, each made with one reference for its caller.
#pragma once

#include "calls.h"
#include "tree.h"

#include <hvxfire/stand_in_control.h>

#include <memory>
#include <optional>
#include <vector>

// Operations that hold the place of ones nobody calls fail: HVXFWCTL_RESERVED(1, 2) defines
// Reserved1 and Reserved2 of the interface being implemented.
#define HVXFWCTL_RESERVED_SLOT(n) \
  FWSTATUS Reserved##n() override { return FWSTATUS_FAILURE; }
#define HVXFWCTL_RESERVED(...) HVXFWCTL_FOR_EACH(HVXFWCTL_RESERVED_SLOT, __VA_ARGS__)

// Applies a macro to each of up to 30 arguments.
#define HVXFWCTL_FOR_EACH(m, ...) __VA_OPT__(HVXFWCTL_EXPAND(HVXFWCTL_FOR_EACH_STEP(m, __VA_ARGS__)))
#define HVXFWCTL_FOR_EACH_STEP(m, first, ...) \
  m(first) __VA_OPT__(HVXFWCTL_FOR_EACH_AGAIN HVXFWCTL_PARENS(m, __VA_ARGS__))
#define HVXFWCTL_FOR_EACH_AGAIN() HVXFWCTL_FOR_EACH_STEP
#define HVXFWCTL_PARENS ()
#define HVXFWCTL_EXPAND(...) HVXFWCTL_EXPAND4(HVXFWCTL_EXPAND4(HVXFWCTL_EXPAND4(HVXFWCTL_EXPAND4(__VA_ARGS__))))
#define HVXFWCTL_EXPAND4(...) HVXFWCTL_EXPAND1(HVXFWCTL_EXPAND1(HVXFWCTL_EXPAND1(HVXFWCTL_EXPAND1(__VA_ARGS__))))
#define HVXFWCTL_EXPAND1(...) __VA_ARGS__

namespace hvxfwctl {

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
