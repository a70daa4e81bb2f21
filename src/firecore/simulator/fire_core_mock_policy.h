// The simulator's core-facing interfaces: registration, control, the policy manager with
// its builders, list and iterators, and the match list. The canned policies hold no rules
// and stay whatever the bridge adds or deletes.
#pragma once

#include "firecore/simulator/fire_core_mock.h"
#include "firecore/simulator/fire_core_mock_parts.h"

namespace fire_core_mock {

// Holds a reference to the simulator, which must outlive it. Registration and unregistration drive
// the simulator's command thread and its responses through this reference.
class RegisterPart final : public Counted<HvxFire::IRegisterPointProduct> {
 public:
  explicit RegisterPart(CHvxFireCoreMock& mock) : m_mock(mock) {}
  // The control, response 1, the command thread started.
  FWSTATUS Register(HvxFire::IControl** control, const IID* iid, const GUID* pointProductId) override;
  // The command thread told to end, response 2.
  FWSTATUS Unregister(const GUID* pointProductId, DWORD flags) override;
  // Both reserved operations fail, unlike the default success.
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved2() override { return FWSTATUS_FAILURE; }

 private:
  CHvxFireCoreMock& m_mock;
};

// Forwards each call to the simulator: the policy manager and the IP configuration come from it,
// the notification sink is stored in it, and event replies become harness responses.
class ControlPart final : public Counted<HvxFire::IControl> {
 public:
  explicit ControlPart(CHvxFireCoreMock& mock) : m_mock(mock) {}
  FWSTATUS GetPolicyManager(HvxFire::IPolicyManager** manager, const IID* iid) override;
  FWSTATUS RegisterForNotifications(HvxFire::IPointProductNotify* sink, const GUID* eventClass) override;
  FWSTATUS UnregisterForNotifications() override;
  // These reserved operations, and Reserved3 below, fail rather than succeed.
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved2() override { return FWSTATUS_FAILURE; }
  FWSTATUS GetIpConfigChanged(HvxFire::IIpConfigChanged** ipConfig, const GUID* eventClass) override;
  // Response 4: the event id's low 32 bits and the action.
  FWSTATUS ReplyToEvent(ULONGLONG eventId, DWORD action, DWORD reserved1, DWORD reserved2) override;
  FWSTATUS Reserved3() override { return FWSTATUS_FAILURE; }
  FWSTATUS GetGlobalConfigBuilder(HvxFire::IGlobalConfigBuilder** builder, const IID* iid) override;
  FWSTATUS GetGlobalConfigAndStateInfo(HvxFire::IGlobalConfigAndStateInfo** info, const IID* iid) override;
  FWSTATUS GetConnectionTable(HvxFire::IConnectionTable** table, const IID* iid) override;
  FWSTATUS GetOpenedEndpointTable(HvxFire::IOpenedEndpointTable** table, const IID* iid) override;

 private:
  CHvxFireCoreMock& m_mock;
};

// Accepts every match condition without storing it, so a rule's conditions leave no trace in the
// simulator.
class MatchListPart final : public HvxFire::IMatchListBuilder {
 public:
  FWSTATUS AddPort(DWORD, USHORT, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddPortRange(DWORD, USHORT, USHORT, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddApplication(LPCWSTR, DWORD, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddProtocol(BYTE, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved3() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddAddress(DWORD, const FireAddress*, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddAddressRange(DWORD, const FireAddress*, const FireAddress*, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddAddressPrefix(DWORD, const FireAddress*, BYTE, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddDomain(DWORD, LPCWSTR, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddApplicationHash(const BYTE*, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddDirection(DWORD, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddEventKind(DWORD, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved4() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddTcpFlags(BYTE, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved5() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddIcmpType(BYTE, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddIcmpv6Type(BYTE, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved6() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved7() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved8() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved9() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved10() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved11() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved12() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddEtherType(USHORT, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved13() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved14() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved15() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved16() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddServicePort(USHORT, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved17() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved18() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved19() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved20() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddProcessId(DWORD, BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved21() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved22() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved23() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved24() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved25() override { return FWSTATUS_SUCCESS; }
  // Reserved26, Reserved27 and Reserved29 are the only operations of the match list that report
  // failure.
  FWSTATUS Reserved26() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved27() override { return FWSTATUS_FAILURE; }
  FWSTATUS Reserved28() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved29() override { return FWSTATUS_FAILURE; }};

// Rewinds the network cursors on Reset; its match list only in mode 0.
class RuleBuilderPart final : public Counted<HvxFire::IRuleBuilder> {
 public:
  // The mode is fixed at construction. Any nonzero mode makes GetMatchListBuilder return null, so
  // callers of a builder made that way get no match list.
  RuleBuilderPart(Cursors& cursors, BYTE mode) : m_cursors(cursors), m_mode(mode) {}
  // Resets the shared network cursors instead of any rule, since none is kept.
  FWSTATUS Reset() override;
  FWSTATUS SetUid(const GUID*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetEnabled(BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetAction(DWORD, const GUID*, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetLog(DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetTarget(const GUID*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetInvertMatch(BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetName(LPCWSTR) override { return FWSTATUS_SUCCESS; }
  // Returns the address of the owned match list, the same object on every call, and only in mode
  // 0.
  HvxFire::IMatchListBuilder* GetMatchListBuilder() override { return m_mode == 0 ? &m_matches : nullptr; }
  FWSTATUS SetEdgeTraversal(BOOL, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetPluginData(const void*, DWORD) override { return FWSTATUS_SUCCESS; }
  // The only rule-builder operation besides those with bodies elsewhere that fails.
  FWSTATUS Reserved2() override { return FWSTATUS_FAILURE; }

 private:
  Cursors& m_cursors;
  const BYTE m_mode;
  // Owned by the builder and lives as long as it does; its address is what GetMatchListBuilder
  // hands out.
  MatchListPart m_matches;
};

// Every operation succeeds; Reset rewinds the network cursors.
class PolicyBuilderPart final : public Counted<HvxFire::IPolicyBuilder> {
 public:
  // Shares the simulator's cursors with the rule builder and the network iterators, so a Reset
  // here rewinds theirs as well.
  explicit PolicyBuilderPart(Cursors& cursors) : m_cursors(cursors) {}
  FWSTATUS Reset() override;
  FWSTATUS SetDefaultAction(DWORD, const GUID*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetLog(BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetUid(const GUID*, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetName(LPCWSTR) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddGroup(const GUID*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
  // Rules are accepted and dropped, so a policy built here stays empty.
  FWSTATUS AddRuleToGroup(const GUID*, HvxFire::IRuleBuilder*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddRule(HvxFire::IRuleBuilder*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved3() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved4() override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetPolicyOption(DWORD, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS SetInspectBeforeRedirect(BOOL) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved5() override { return FWSTATUS_SUCCESS; }

 private:
  Cursors& m_cursors;
};

// The three canned policies, whatever type is asked for.
class PolicyListPart final : public Counted<HvxFire::IExistingPolicyList> {
 public:
  // Points into the static kPolicyIds, so the pointer stays valid as long as the program runs;
  // GetCount gives its size.
  const GUID* GetUids() override { return CHvxFireCoreMock::kPolicyIds.data(); }
  ULONGLONG GetCount() override { return CHvxFireCoreMock::kPolicyIds.size(); }
};

// A canned policy: no groups, no rules.
class PolicyIteratorPart final : public Counted<HvxFire::IPolicyIterator> {
 public:
  // The argument is ignored and NextGroup gives null at once, so any walk over a policy ends
  // before its first group.
  FWSTATUS Rewind(DWORD) override { return FWSTATUS_SUCCESS; }
  HvxFire::IGroupItem* NextGroup() override { return nullptr; }
  HvxFire::IRuleItem* NextRuleInGroup() override { return nullptr; }
};

class PolicyManagerPart final : public Counted<HvxFire::IPolicyManager> {
 public:
  // Both builders share the simulator's cursors, and only the rule builder gets the mode; the list
  // and the iterators need no state.
  PolicyManagerPart(Cursors& cursors, BYTE mode) : m_policyBuilder(cursors), m_ruleBuilder(cursors, mode) {}
  FWSTATUS GetPolicyBuilder(HvxFire::IPolicyBuilder** builder) override;
  FWSTATUS GetRuleBuilder(HvxFire::IRuleBuilder** builder) override;
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  // The canned policy's iterator; FWSTATUS_FAILURE for any other uid.
  FWSTATUS GetPolicyIterator(HvxFire::IPolicyIterator** iterator, const GUID* policyUid) override;
  FWSTATUS GetExistingPolicyList(HvxFire::IExistingPolicyList** list, DWORD policyType) override;
  // Succeeds without writing the uid or the number it is handed, so those out arguments keep
  // whatever the caller put there.
  FWSTATUS AddPolicy(HvxFire::IPolicyBuilder*, GUID*, ULONGLONG*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS DeletePolicy(const GUID*) override { return FWSTATUS_SUCCESS; }
  // Rule updates and rule additions to groups succeed and change nothing, as the canned policies
  // stay empty.
  FWSTATUS UpdateRule(const GUID*, HvxFire::IRuleBuilder*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
  FWSTATUS AddRuleToGroup(const GUID*, const GUID*, HvxFire::IRuleBuilder*) override { return FWSTATUS_SUCCESS; }
  // Fails for the cache rules of the application policy and the network-application rules
  // of the network policy, so that the bridge's deletion loops end.
  FWSTATUS DeleteRule(const GUID* policyUid, const GUID* ruleUid) override;
  FWSTATUS Reserved3() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved4() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved5() override { return FWSTATUS_SUCCESS; }

 private:
  PolicyBuilderPart m_policyBuilder;
  RuleBuilderPart m_ruleBuilder;
  PolicyListPart m_list;
  // There is one iterator per canned policy, in the order of kPolicyIds; GetPolicyIterator picks
  // one by that index.
  PolicyIteratorPart m_iterators[3];
};

}  // namespace fire_core_mock
