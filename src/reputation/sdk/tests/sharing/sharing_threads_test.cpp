// Many threads rating through one sharing service, and a handle reconfigured while it rates
// through the pipe. Run once more under ThreadSanitizer.
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/test_pki.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_pipe_client.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"

namespace sharing_threads_test {

class SharingThreads : public sharingtest::SharingHandleTest {
 protected:
  // Both address families of down.example answer with a server failure, so a handle pointed there
  // gets a failed lookup for its network connections.
  SharingThreads() : SharingHandleTest(SQ_LOG_ERROR) {
    dns_.Add("down.example", drel::kDnsTypeA, {drel::kDnsStatusServerFailure, {}});
    dns_.Add("down.example", drel::kDnsTypeAaaa, {drel::kDnsStatusServerFailure, {}});
  }

  // Points `handle` at the loopback cloud's port with the test authority's PEM as its trust
  // anchor; the result is not checked, so the reconfiguring thread below keeps going when a change
  // fails.
  void PointAt(sq_handle* handle, const char* host = "127.0.0.1") {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    SQ_NetLookupConfigureInternal(handle, "device", host, cloud_.port(), nullptr, 0, nullptr, 0, ca.c_str(),
                                  static_cast<std::uint32_t>(ca.size()));
  }
  // A second handle serves the cloud; the fixture's handle rates through it.
  void StartSharing() {
    // The service handle is switched to service mode and must have published its pipe path before
    // handle_ is pointed at the cloud.
    sq_handle* service = NewHandle(SQ_LOG_ERROR);
    PointAt(service);
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE;
    settings.mode = SQ_NETLOOKUP_MODE_SERVICE;
    ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(service, &settings), 1);
    ASSERT_FALSE(sharingtest::PublishedPath().empty());
    PointAt(handle_);
  }
  // Rates `count` connections from its own addresses on the fixture's handle; how many ended
  // with SQ_OK.
  int RateMany(int thread, int count) {
    sq_attributes* attributes = nullptr;
    EXPECT_EQ(SQ_AttributesCreate(handle_, &attributes), SQ_OK);
    int rated = 0;
    for (int i = 0; i < count; ++i) {
      Drel_Addr a{}, b{};
      const std::string from = "10." + std::to_string(thread) + "." + std::to_string(i / 250) + "." +
                               std::to_string(i % 250 + 1);
      Drel_AddrFromString(DREL_AF_INET, from.c_str(), &a);
      Drel_AddrFromString(DREL_AF_INET, "198.51.100.1", &b);
      // SQ_RATE_SKIP_CACHE is passed so that, as the tests below expect, every rating reaches the
      // cloud.
      rated += SQ_RateConnection(handle_, &a, 1000, &b, 443, 6, SQ_RATE_SKIP_CACHE, attributes) == SQ_OK ? 1 : 0;
    }
    SQ_AttributesDestroy(handle_, &attributes);
    return rated;
  }

  ptxtest::LoopbackCloud cloud_;
  sdktest::DnsAnswerTable dns_;
  sdktest::ScopedDnsClient dnsClient_{&dns_};
};

// 8 threads of 500 ratings make 4000 ratings; each must end with SQ_OK and each distinct source
// must reach the cloud.
TEST_F(SharingThreads, EightThreadsRatingThroughOneServiceAreEachAnsweredOnce) {
  constexpr int kThreads = 8;
  constexpr int kRatings = 500;
  StartSharing();
  std::atomic<int> rated{0};
  std::vector<std::thread> raters;
  for (int t = 0; t < kThreads; ++t) raters.emplace_back([&, t] { rated += RateMany(t, kRatings); });
  for (auto& rater : raters) rater.join();
  EXPECT_EQ(rated.load(), kThreads * kRatings);
  // Each rating reaches the cloud; one whose attempt ran out on a loaded machine (its answer
  // came after the attempt's time-out) is asked again, so the cloud may see it twice.
  const auto requests = cloud_.Requests();
  std::set<std::string> asked;
  for (const auto& request : requests) asked.insert(request.address1);
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(kThreads * kRatings)) << "each rating asked";
  EXPECT_GE(requests.size(), asked.size());
  for (const auto& request : requests) {
    // A relay id on each request shows it came through the service and not straight from handle_.
    ASSERT_NE(request.relayId, 0) << "relayed by the service";
  }
  // handle_ kept no network connections of its own, since its ratings went through the pipe.
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindNetwork), 0);
}

TEST_F(SharingThreads, AHandleReconfiguredWithAnUnresolvableHostWhileItRates) {
  StartSharing();
  std::atomic<bool> rating{true};
  // Reconfigures up to 20 times, stopping early once both raters are done.
  std::thread reconfigure([&] {
    for (int i = 0; i < 20 && rating; ++i) PointAt(handle_, "down.example");
  });
  std::vector<std::thread> raters;
  std::atomic<int> rated{0};
  for (int t = 0; t < 2; ++t) raters.emplace_back([&, t] { rated += RateMany(t, 100); });
  for (auto& rater : raters) rater.join();
  rating = false;
  reconfigure.join();
  EXPECT_EQ(rated.load(), 200) << "the pipe serves whatever the network kind does";
  sqsdk::BackoffState network;
  // Polls until the manager's network back-off has a nonzero current interval.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    return sq_netmanager_kind_state(handle_, sqsdk::kKindNetwork, &network) && network.currentMillis != 0;
  })) << "the manager's thread started the network back-off it was asked for";
}

}  // namespace sharing_threads_test
