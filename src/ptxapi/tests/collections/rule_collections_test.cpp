// What the rule collections add to the collection protocol: the intrusion-detection rules'
// fixed membership, and the port lists that never save the settings themselves.
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/tests/api_fixture.h"

namespace {

using namespace api_test;

class RuleCollections : public ApiTest {
 protected:
  RuleCollections() {
    service().PutSettings(SettingsXml(
        u"", u"", u"",
        u"<sysport name=\"Web\" enabled=\"1\" tcpin=\"80\" tcpout=\"\" udpin=\"\" udpout=\"\" modified=\"0\"/>"));
    root_ = NewRoot();
    service().ForgetCalls();
  }

  CPtxRefPtr<CPtxApiSettings> root_;
};

TEST_F(RuleCollections, TheIntrusionDetectionRulesCanBeChangedButNotAddedOrRemoved) {
  const auto ids = Collection<CHvFWIDSSettingCollection>(*root_);
  const LONG count = CountOf(ids);
  ASSERT_GT(count, 0) << "the built-in rules";
  ATL::CComVariant untouched(u"before");
  LONG result = 0;
  EXPECT_EQ(ids->CreateNew(&untouched, &result), S_OK);
  EXPECT_EQ(result, HVERROR_READ_ONLY);
  EXPECT_EQ(untouched, ATL::CComVariant(u"before"));
  EXPECT_EQ(ids->CreateNew(&untouched, nullptr), E_INVALIDARG);

  // Membership changes are recorded, and the next Apply stops at the first of them.
  const auto members = Members(ids);
  EXPECT_EQ(RemoveItem(ids, members[1]), HVERROR_SUCCESS);
  EXPECT_EQ(CountOf(ids), count - 1);
  EXPECT_EQ(Applied(ids), HVERROR_READ_ONLY);
  EXPECT_EQ(CountOf(ids), count - 1) << "the removal stays pending";
  EXPECT_EQ(ids->RemoveAll(&result), S_OK);
  EXPECT_EQ(Applied(ids), HVERROR_READ_ONLY);
  EXPECT_TRUE(service().Calls().empty());
  Fennrock::CSectionLock guard(ApiSettingsLock());
  EXPECT_EQ(static_cast<LONG>(root_->idsRules.size()), count);
}

// An Apply that stops at a failing change keeps that change and all after it pending;
// those before it stay applied.
TEST_F(RuleCollections, AnApplyThatStopsKeepsTheRestPending) {
  const auto services = Collection<CHvFWSystemServiceCollection>(*root_);
  ATL::CComPtr<IHvFWConfigCollection> ports;
  {
    const Read list = Get(NewItem(services), HVFW_SYSSERVICE_TCP_LOCAL_PORTS);
    ASSERT_EQ(list.value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&ports)), S_OK);
  }
  // The new rule is gone (never added): its port list cannot take additions any more.
  const auto kept = NewItem(ports);
  AddItem(ports, kept);
  EXPECT_EQ(Applied(ports), HVERROR_FAILED);
  EXPECT_EQ(CountOf(ports), 1) << "pending";
  EXPECT_TRUE(Members(ports)[0] == kept);
  // Removing the pending addition leaves nothing to fail.
  EXPECT_EQ(RemoveItem(ports, kept), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS);
}

TEST_F(RuleCollections, APortListsApplyMarksItsRuleModifiedAndSavesNothing) {
  const auto services = Collection<CHvFWSystemServiceCollection>(*root_);
  const auto web = Members(services)[0];
  ATL::CComPtr<IHvCollection> ports;
  {
    const Read list = Get(web, HVFW_SYSSERVICE_TCP_LOCAL_PORTS);
    ASSERT_EQ(list.value.pdispVal->QueryInterface(IID_IHvCollection, reinterpret_cast<void**>(&ports)), S_OK);
  }
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS) << "nothing pending";
  EXPECT_TRUE(service().Calls().empty());
  EXPECT_EQ(Applied(web), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  ASSERT_EQ(pushed->sysPorts.size(), 1u);
  EXPECT_TRUE(pushed->sysPorts[0]->modified);
  EXPECT_EQ(pushed->sysPorts[0]->tcpIn, u"80");
}

}  // namespace
