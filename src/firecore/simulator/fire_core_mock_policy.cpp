// The simulator's registration, control and policy interfaces.
#include "firecore/simulator/fire_core_mock_policy.h"

#include <atlbase.h>

#include <cstring>

namespace fire_core_mock {

namespace {

// Out pointers of a failing operation are null.
template <class Interface>
FWSTATUS Fail(Interface** out) {
  // The out pointer is cleared when one is given, so the caller gets null along with
  // FWSTATUS_FAILURE.
  if (out != nullptr) *out = nullptr;
  return FWSTATUS_FAILURE;
}

// Hands out a member part by address, so every call returns the same object. A null out pointer
// gives FWSTATUS_INVALID_PARAMETER rather than the failure status that Fail returns.
template <class Interface, class Part>
FWSTATUS HandOut(Interface** out, Part& part) {
  if (out == nullptr) return FWSTATUS_INVALID_PARAMETER;
  *out = &part;
  return FWSTATUS_SUCCESS;
}

// The first 12 bytes of a GUID as it lies in memory: the rule number's prefix.
bool SamePrefix(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, 12) == 0; }

}  // namespace

// The control is written and kResponseRegistered is sent before the command thread starts, so the
// harness hears of registration before that thread begins. The interface id and product id are
// ignored.
FWSTATUS RegisterPart::Register(HvxFire::IControl** control, const IID*, const GUID*) {
  if (control == nullptr) return FWSTATUS_INVALID_PARAMETER;
  *control = m_mock.Control();
  m_mock.Respond(CHvxFireCoreMock::kResponseRegistered, {});
  m_mock.StartCommands();
  return FWSTATUS_SUCCESS;
}

// The command thread is told to end before the unregistered response is sent; both arguments are
// ignored.
FWSTATUS RegisterPart::Unregister(const GUID*, DWORD) {
  m_mock.EndCommands();
  m_mock.Respond(CHvxFireCoreMock::kResponseUnregistered, {});
  return FWSTATUS_SUCCESS;
}

FWSTATUS ControlPart::GetPolicyManager(HvxFire::IPolicyManager** manager, const IID*) {
  if (manager == nullptr) return FWSTATUS_INVALID_PARAMETER;
  *manager = m_mock.PolicyManager();
  return FWSTATUS_SUCCESS;
}

// The sink is stored as given with no check; the event class is ignored.
FWSTATUS ControlPart::RegisterForNotifications(HvxFire::IPointProductNotify* sink, const GUID*) {
  m_mock.SetSink(sink);
  return FWSTATUS_SUCCESS;
}

FWSTATUS ControlPart::UnregisterForNotifications() {
  m_mock.SetSink(nullptr);
  return FWSTATUS_SUCCESS;
}

FWSTATUS ControlPart::GetIpConfigChanged(HvxFire::IIpConfigChanged** ipConfig, const GUID*) {
  if (ipConfig == nullptr) return FWSTATUS_INVALID_PARAMETER;
  *ipConfig = m_mock.IpConfig();
  return FWSTATUS_SUCCESS;
}

// Only the low 32 bits of the id are reported: id 0x100000005 is sent as 5. Both values go to the
// harness as unsigned 32-bit variants, and the two reserved arguments are dropped.
FWSTATUS ControlPart::ReplyToEvent(ULONGLONG eventId, DWORD action, DWORD, DWORD) {
  ATL::CComVariant id(static_cast<ULONG>(eventId & 0xFFFFFFFFu));
  ATL::CComVariant verdict(static_cast<ULONG>(action));
  m_mock.Respond(CHvxFireCoreMock::kResponseEventReply, {&id, &verdict});
  return FWSTATUS_SUCCESS;
}

// This getter and the three below always fail, leaving their out pointer null.
FWSTATUS ControlPart::GetGlobalConfigBuilder(HvxFire::IGlobalConfigBuilder** builder, const IID*) {
  return Fail(builder);
}

FWSTATUS ControlPart::GetGlobalConfigAndStateInfo(HvxFire::IGlobalConfigAndStateInfo** info, const IID*) {
  return Fail(info);
}

FWSTATUS ControlPart::GetConnectionTable(HvxFire::IConnectionTable** table, const IID*) { return Fail(table); }

FWSTATUS ControlPart::GetOpenedEndpointTable(HvxFire::IOpenedEndpointTable** table, const IID*) {
  return Fail(table);
}

// Rewinds the shared network cursors; the builder keeps no rule state of its own.
FWSTATUS RuleBuilderPart::Reset() {
  m_cursors.Rewind();
  return FWSTATUS_SUCCESS;
}

FWSTATUS PolicyBuilderPart::Reset() {
  m_cursors.Rewind();
  return FWSTATUS_SUCCESS;
}

FWSTATUS PolicyManagerPart::GetPolicyBuilder(HvxFire::IPolicyBuilder** builder) {
  return HandOut(builder, m_policyBuilder);
}

FWSTATUS PolicyManagerPart::GetRuleBuilder(HvxFire::IRuleBuilder** builder) { return HandOut(builder, m_ruleBuilder); }

// The uid is looked up in kPolicyIds and the iterator at the same index is handed out, so
// m_iterators must have an entry for each canned policy. A null or unknown uid fails with the out
// pointer cleared.
FWSTATUS PolicyManagerPart::GetPolicyIterator(HvxFire::IPolicyIterator** iterator, const GUID* policyUid) {
  if (policyUid != nullptr) {
    for (std::size_t i = 0; i < CHvxFireCoreMock::kPolicyIds.size(); ++i) {
      if (IsEqualGUID(*policyUid, CHvxFireCoreMock::kPolicyIds[i])) return HandOut(iterator, m_iterators[i]);
    }
  }
  return Fail(iterator);
}

FWSTATUS PolicyManagerPart::GetExistingPolicyList(HvxFire::IExistingPolicyList** list, DWORD) {
  return HandOut(list, m_list);
}

// Only the first 12 bytes of the rule uid are compared, so any rule whose uid starts with the
// prefix is refused whatever its last four bytes. Every other pair reports success without
// deleting anything, including pairs with an unknown policy.
FWSTATUS PolicyManagerPart::DeleteRule(const GUID* policyUid, const GUID* ruleUid) {
  if (policyUid == nullptr || ruleUid == nullptr) return FWSTATUS_INVALID_PARAMETER;
  if (IsEqualGUID(*policyUid, CHvxFireCoreMock::kPolicyIds[0]) &&
      SamePrefix(*ruleUid, CHvxFireCoreMock::kCacheRulePrefix))
    return FWSTATUS_FAILURE;
  if (IsEqualGUID(*policyUid, CHvxFireCoreMock::kPolicyIds[1]) &&
      SamePrefix(*ruleUid, CHvxFireCoreMock::kNetworkApplicationRulePrefix))
    return FWSTATUS_FAILURE;
  return FWSTATUS_SUCCESS;
}

}  // namespace fire_core_mock
