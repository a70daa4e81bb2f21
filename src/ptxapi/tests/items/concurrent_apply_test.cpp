// Items of one root used from several threads: each item serialises its own calls, and
// every write into the shared settings copy - an item's save, the access-level walk over
// the IP rules - takes the settings' lock, so that nothing races.
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/tests/api_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace api_test;

class ConcurrentItems : public ApiTest {};

TEST_F(ConcurrentItems, TwoItemsApplyWhileAThirdPropagatesAnAccessLevel) {
  service().PutSettings(SettingsXml(u"", AppXml(u"C:\\a.exe"),
                                    IpXml(u"10.0.0.1", u"001122334455") + IpXml(u"10.0.0.2", u"001122334455") +
                                        IpXml(u"10.0.0.3")));
  auto root = NewRoot();
  const auto app = Members(Collection<CHvFWApplicationRuleCollection>(*root))[0];
  const auto ips = Members(Collection<CHvFWIPRuleCollection>(*root));
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};

  // Interfaces cross to the threads as they would inside one multithreaded apartment.
  auto run = [&](IHvConfig* item, auto&& step) {
    return std::thread([&failures, item, step] {
      CInitCom com;
      for (int round = 0; round < kRounds; ++round) {
        if (!step(item, round)) ++failures;
      }
    });
  };
  auto applying = [](IHvConfig* item, int round) {
    LONG result = 0;
    return item->SetValue(HVFW_APPRULE_SCOPE, ATL::CComVariant(round), &result) == S_OK &&
           item->Apply(&result) == S_OK && result == HVERROR_SUCCESS;
  };
  auto applyingIp = [](IHvConfig* item, int round) {
    LONG result = 0;
    return item->SetValue(HVFW_IPRULE_DESCRIPTION, ATL::CComVariant(round % 2 == 0 ? u"even" : u"odd"), &result) ==
               S_OK &&
           item->Apply(&result) == S_OK && result == HVERROR_SUCCESS;
  };
  auto propagating = [](IHvConfig* item, int round) {
    LONG result = 0;
    return item->SetValue(HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(round % 4), &result) == S_OK &&
           result == HVERROR_SUCCESS;
  };
  std::thread threads[] = {run(app, applying), run(ips[2], applyingIp), run(ips[0], propagating)};
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  // The last level reached the other rule of the gateway; every save reached the service.
  {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    EXPECT_EQ(root->ipRules[1]->accessLevel, static_cast<DWORD>((kRounds - 1) % 4));
  }
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->appRules[0]->scope, static_cast<DWORD>(kRounds - 1));
  EXPECT_EQ(pushed->ipRules[2]->description, u"odd");
  EXPECT_EQ(PushCount(), 2u * kRounds);
}

}  // namespace
