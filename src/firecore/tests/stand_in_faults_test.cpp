// Named core operations made to fail on request.
#include "stand_in_core.h"

#include <algorithm>

namespace firecore_test {
namespace {

// Each test binds a core in the constructor and keeps one policy builder and one rule builder for
// all its steps. The policy builder is given kPolicy's uid before any test runs, so rules added to
// it land in that policy when it is added to the manager.
class StandInFaults : public StandInCore {
 protected:
  StandInFaults() : bound_(Bind()) {
    HvxFire::IPolicyBuilder* policy = nullptr;
    HvxFire::IRuleBuilder* rule = nullptr;
    EXPECT_EQ(bound_.manager->GetPolicyBuilder(&policy), FWSTATUS_SUCCESS);
    EXPECT_EQ(bound_.manager->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
    policy_.reset(policy);
    rule_.reset(rule);
    policy_->SetUid(&kPolicy, FW_POLICY_TYPE_DEFAULT);
  }

  GUID Numbered(DWORD n) const {
    GUID uid = kPolicy;
    uid.Data3 = static_cast<WORD>(n);
    return uid;
  }

  const GUID kPolicy = Uid(u"{50585450-0002-0000-0000-102030405060}");
  Bound bound_;
  Ref<HvxFire::IPolicyBuilder> policy_;
  Ref<HvxFire::IRuleBuilder> rule_;
};

TEST_F(StandInFaults, FailingTheThirdAddRuleFailsThatOneOnly) {
  ASSERT_TRUE(control().FailCall("IPolicyBuilder::AddRule", 3, FWSTATUS_RESOURCES, false));
  std::vector<FWSTATUS> statuses;
  for (DWORD n = 1; n <= 5; ++n) {
    Describe(rule_.get(), Numbered(n), u"rule", FW_ACTION_ALLOW);
    statuses.push_back(policy_->AddRule(rule_.get()));
  }
  EXPECT_EQ(statuses, (std::vector<FWSTATUS>{0, 0, FWSTATUS_RESOURCES, 0, 0}));
  // A failed call is still counted, so the count is 5 and not 4.
  EXPECT_EQ(control().CallCount("IPolicyBuilder::AddRule"), 5u);
  ASSERT_EQ(bound_.manager->AddPolicy(policy_.get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  const std::string snapshot = control().Snapshot();
  EXPECT_NE(snapshot.find("{50585450-0002-0002-0000-102030405060}"), std::string::npos);
  EXPECT_EQ(snapshot.find("{50585450-0002-0003-0000-102030405060}"), std::string::npos) << snapshot;
  // Five lines are the policy line plus the four rules whose AddRule succeeded. The third rule's
  // uid never reaches the tree.
  EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), '\n'), 5) << snapshot;
}

TEST_F(StandInFaults, AGetterFailingFromTheNthCallGivesNullFromThenOn) {
  // With true as the last argument, every call from the second on fails. The getter returns a
  // pointer rather than a status, so a failure shows only as null.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 2, FWSTATUS_FAILURE, true));
  EXPECT_NE(rule_->GetMatchListBuilder(), nullptr);
  for (int call = 2; call <= 5; ++call) EXPECT_EQ(rule_->GetMatchListBuilder(), nullptr) << call;

  // Getters with a status give it and a null interface, once.
  ASSERT_TRUE(control().FailCall("IControl::GetPolicyManager", 1, FWSTATUS_NOT_INITIALIZED, false));
  // A non-null sentinel shows that the failing call clears the out-pointer rather than leaving it
  // untouched.
  HvxFire::IPolicyManager* manager = reinterpret_cast<HvxFire::IPolicyManager*>(0x1);
  EXPECT_EQ(bound_.control->GetPolicyManager(&manager, &IID_HvxFirePolicyManager), FWSTATUS_NOT_INITIALIZED);
  EXPECT_EQ(manager, nullptr);
  ASSERT_EQ(bound_.control->GetPolicyManager(&manager, &IID_HvxFirePolicyManager), FWSTATUS_SUCCESS);
  // The temporary Ref takes the manager the successful call handed out and releases it at the end
  // of the statement.
  Ref<HvxFire::IPolicyManager>{manager};

  control().ClearFailures();
  EXPECT_NE(rule_->GetMatchListBuilder(), nullptr);
}

TEST_F(StandInFaults, AFailedTreeOperationChangesNothing) {
  Describe(rule_.get(), Numbered(1), u"before", FW_ACTION_ALLOW);
  ASSERT_EQ(policy_->AddRule(rule_.get()), FWSTATUS_SUCCESS);
  ASSERT_EQ(bound_.manager->AddPolicy(policy_.get(), nullptr, nullptr), FWSTATUS_SUCCESS);
  const std::string before = control().Snapshot();
  ASSERT_TRUE(control().FailCall("IPolicyManager::UpdateRule", 1, FWSTATUS_RPC_FAILURE, false));
  Describe(rule_.get(), Numbered(1), u"after", FW_ACTION_BLOCK_PACKET);
  EXPECT_EQ(bound_.manager->UpdateRule(&kPolicy, rule_.get()), FWSTATUS_RPC_FAILURE);
  // The failed update must leave the recorded tree byte for byte as it was.
  EXPECT_EQ(control().Snapshot(), before);
  // The same builder, retried once the one-shot failure is spent, now changes the tree.
  EXPECT_EQ(bound_.manager->UpdateRule(&kPolicy, rule_.get()), FWSTATUS_SUCCESS);
  EXPECT_NE(control().Snapshot(), before);
}

TEST_F(StandInFaults, OnlyTheCoresOperationsCanBeNamed) {
  // These are an unqualified method, an empty name, a method the interface lacks and a reserved
  // slot. None of them is accepted, and none gets a call count.
  for (const char* unknown : {"IPolicyManager::Nothing", "UpdateRule", "", "IRuleBuilder::Reserved1"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(control().FailCall(unknown, 1, FWSTATUS_FAILURE, true));
    EXPECT_EQ(control().CallCount(unknown), 0u);
  }
}

}  // namespace
}  // namespace firecore_test
