/*
 * Tests CAPIHelper's creation of configuration objects and its reading of collections against the
 * fixture's doubles. Outside a guest process each call makes its own API object, and without the
 * API class each call falls back to the OEM class and logs it. A stopped service is reported
 * through hrHv under S_OK. A guest process shares one surrogate across threads through the Global
 * Interface Table until ReleaseGIT. Collections come back in order however the enumerator batches
 * its items or whatever count it reports.
 */
#include "uishim/config/api_helper.h"

#include "shared/tests/logging/log_capture.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace shim_test;
using ptxtest::LogLine;

constexpr char16_t kCreate[] = u"CAPIHelper::CreateApiConfigObject";

class ShimApiAccess : public ShimTest {
 protected:
  // A configuration object through the helper, on the calling thread.
  static HRESULT Create(ULONG category, LONG* hrHv) {
    ATL::CComVariant value;
    return uishim::CAPIHelper::CreateApiConfigObject(category, &value, hrHv);
  }
  // Runs `work` on a thread of its own in the multithreaded apartment.
  template <class Work>
  static void OnAnotherThread(Work work) {
    // Capturing by reference is sound because join() returns only after the thread has finished
    // with `work`.
    std::thread([&] {
      CInitCom com;
      work();
    }).join();
  }
};

TEST_F(ShimApiAccess, AProcessOutsideTheGuestsMakesOneApiObjectPerCallAndNoSurrogate) {
  SurrogateInstalled surrogate;
  // Three calls must give three creations, which shows that no API object is kept between calls.
  for (int call = 0; call < 3; ++call) {
    LONG hrHv = 0;
    ATL::CComVariant value;
    ASSERT_EQ(uishim::CAPIHelper::CreateApiConfigObject(HVFWCONFIG_LOG_SETTINGS, &value, &hrHv), S_OK);
    EXPECT_EQ(value.vt, VT_DISPATCH);
    EXPECT_EQ(hrHv, HVERROR_SUCCESS);
  }
  EXPECT_EQ(api_->Creations(), 3);
  // Zero helpers: outside a guest process the surrogate is never touched.
  EXPECT_EQ(surrogate.Counts().helpers, 0);
  // Each request told the API's settings copy to save with argument 0 first.
  const auto cookies = Settings(HVFWCONFIG_SECURITY_SETTINGS).WritesOf(HVFW_SECURITY_SETTING_NOTIFY_COOKIE);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0].vt, VT_UI4);
  EXPECT_EQ(cookies[0].ulVal, 0u);
}

TEST_F(ShimApiAccess, WithoutTheApiClassTheOemClassIsMadeAndTheFallbackLoggedEachCall) {
  ptxtest::LogCapture log;
  // Dropping the API class double leaves only the OEM class registered, which forces the fallback.
  api_.reset();
  ptxtest::ScopedClassDouble oem(CLSID_HvPersonalFirewallConfigOEM, root_);
  for (int call = 0; call < 2; ++call) {
    LONG hrHv = 0;
    EXPECT_EQ(Create(HVFWCONFIG_LOG_SETTINGS, &hrHv), S_OK);
  }
  EXPECT_EQ(oem.Creations(), 2);
  const LogLine fallback{3, kCreate, "PTX9 API not registered. Try to use CLSID of PTX8 again."};
  int fallbacks = 0;
  // Only exact matches are counted. Two calls must log two fallbacks, so nothing remembers the
  // fallback between calls.
  for (const LogLine& line : log.LinesOf(kCreate)) fallbacks += line == fallback ? 1 : 0;
  EXPECT_EQ(fallbacks, 2);
}

TEST_F(ShimApiAccess, TheEnabledCategoryWithTheServiceStoppedAnswersS_OKWithTheServiceResultAndLogsIt) {
  ptxtest::LogCapture log;
  // The enabled category's double answers with an empty value and the service-not-running result.
  root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS] = {ATL::CComVariant(), HVERROR_SERVICE_NOT_RUNNING};
  LONG hrHv = 0;
  ATL::CComVariant value;
  // The HRESULT stays S_OK, so the stopped service shows only in hrHv and in the log line.
  EXPECT_EQ(uishim::CAPIHelper::CreateApiConfigObject(HVFWCONFIG_ENABLEFIREWALLSETTINGS, &value, &hrHv), S_OK);
  EXPECT_EQ(hrHv, HVERROR_SERVICE_NOT_RUNNING);
  EXPECT_EQ(value.vt, VT_EMPTY);
  const auto lines = log.LinesOf(kCreate);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{4, kCreate, "Unable to Get config of Category ID 114: Firewall service is not started yet"}),
            lines.end());
}

TEST_F(ShimApiAccess, AGuestProcessKeepsOneSurrogateForEveryThreadUntilItsRegistrationIsDropped) {
  SurrogateInstalled surrogate;
  // Marking the process as a guest routes creation through the surrogate.
  uishim::SetGuestProcess(true);
  LONG hrHv = 0;
  ASSERT_EQ(Create(HVFWCONFIG_LOG_SETTINGS, &hrHv), S_OK);
  EXPECT_EQ(surrogate.Counts().helpers, 1);
  // Another thread fetches the same surrogate from the Global Interface Table.
  HRESULT other = E_FAIL;
  OnAnotherThread([&] {
    LONG result = 0;
    other = Create(HVFWCONFIG_LOG_SETTINGS, &result);
  });
  EXPECT_EQ(other, S_OK);
  // The count is still one because the second thread reused the registered surrogate instead of
  // making another.
  EXPECT_EQ(surrogate.Counts().helpers, 1);
  EXPECT_EQ(surrogate.Counts().surrogates, 1);
  // Every API object came through the surrogate.
  const auto creations = surrogate.Creations();
  EXPECT_EQ(creations.size(), 2u);
  for (const CLSID& clsid : creations) EXPECT_EQ(clsid, CLSID_HvPersonalFirewallConfig);
  // Dropped: the next request makes a new one.
  uishim::CAPIHelper::ReleaseGIT();
  ASSERT_EQ(Create(HVFWCONFIG_LOG_SETTINGS, &hrHv), S_OK);
  EXPECT_EQ(surrogate.Counts().helpers, 2);
}

TEST_F(ShimApiAccess, ThreadsThatFindNoSurrogateAtOnceRegisterOne) {
  SurrogateInstalled surrogate;
  uishim::SetGuestProcess(true);
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&] {
      CInitCom com;
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      LONG hrHv = 0;
      if (Create(HVFWCONFIG_LOG_SETTINGS, &hrHv) == S_OK) ++succeeded;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, kThreads);
  // Only one helper despite the race, but each thread still got its own API object through it, so
  // there are six creations.
  EXPECT_EQ(surrogate.Counts().helpers, 1);
  EXPECT_EQ(surrogate.Creations().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(ShimApiAccess, AGuestProcessWithoutTheSurrogateFailsWithTheCreationsFailure) {
  uishim::SetGuestProcess(true);
  LONG hrHv = HVERROR_SUCCESS;  // what a method's result code holds before the call
  EXPECT_EQ(Create(HVFWCONFIG_LOG_SETTINGS, &hrHv), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(hrHv, HVERROR_FAILED);  // no success code is left behind
  // The API class is never created directly, so a guest process has no fallback around the missing
  // surrogate.
  EXPECT_EQ(api_->Creations(), 0);
}

// The enumerator may hand out fewer items per call than asked, and the count comes from
// another process: neither shortens the list nor sizes what is allocated.
TEST_F(ShimApiAccess, CollectionsGiveTheirItemsInOrderEvenWhenTheEnumeratorHandsOutFewer) {
  CollectionDouble& rules = List(HVFWCONFIG_IP_RULES);
  LONG hrHv = 0;
  uishim::ConfigList empty;
  // An empty collection gives an empty list, and a null collection out-pointer is accepted.
  EXPECT_EQ(uishim::CAPIHelper::GetConfigCollection(HVFWCONFIG_IP_RULES, empty, nullptr, &hrHv, nullptr), S_OK);
  EXPECT_TRUE(empty.empty());

  auto first = rules.AddNew({{HVFW_IPRULE_FROM, ATL::CComVariant(u"10.0.0.1")}});
  auto second = rules.AddNew({{HVFW_IPRULE_FROM, ATL::CComVariant(u"10.0.0.2")}});
  auto third = rules.AddNew({{HVFW_IPRULE_FROM, ATL::CComVariant(u"10.0.0.3")}});
  // `atMost` caps the items per enumerator call, and 0 hands out none, so the list ends empty.
  // `count` replaces the reported count, whether far too large or too small, and the three items
  // are still read.
  const struct {
    std::optional<ULONG> atMost;
    std::optional<LONG> count;
    std::size_t expected;
  } cases[] = {
      {std::nullopt, std::nullopt, 3}, {2, std::nullopt, 3}, {1, std::nullopt, 3},
      {0, std::nullopt, 0},            {std::nullopt, 0x7FFFFFFF, 3}, {std::nullopt, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at most " << c.atMost.value_or(0) << ", count " << c.count.value_or(-1));
    rules.enumerateAtMost = c.atMost;
    rules.countAnswer = c.count;
    uishim::ConfigList items;
    ATL::CComPtr<IHvFWConfigCollection> collection;
    ASSERT_EQ(uishim::CAPIHelper::GetConfigCollection(HVFWCONFIG_IP_RULES, items, &collection, &hrHv, nullptr), S_OK);
    ASSERT_EQ(items.size(), c.expected);
    EXPECT_NE(collection, nullptr);
    const IHvConfig* expected[] = {first, second, third};
    // Same objects in the same order: each item holds the collection's own pointer.
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].p, expected[k]);
  }
}

TEST_F(ShimApiAccess, ACollectionThatNeverEndsIsRefused) {
  CollectionDouble& rules = List(HVFWCONFIG_IP_RULES);
  rules.AddNew({{HVFW_IPRULE_FROM, ATL::CComVariant(u"10.0.0.1")}});
  // From here on, the enumerator keeps handing out items without ever ending.
  rules.enumerateEndlessly = true;
  LONG hrHv = 0;
  uishim::ConfigList items;
  EXPECT_EQ(uishim::CAPIHelper::GetConfigCollection(HVFWCONFIG_IP_RULES, items, nullptr, &hrHv, nullptr),
            E_UNEXPECTED);
  // Beyond the refusal, at most 65536 items may remain in the list.
  EXPECT_LE(items.size(), 65536u);
}

}  // namespace
