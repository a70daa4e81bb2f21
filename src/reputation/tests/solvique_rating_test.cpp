// The rating path against the loopback cloud double: verdicts, the address cache, the
// fault count and hold, the query fields and the order of the addresses.
#include "solvique_fixture.h"

#include "shared/util/test_automation_mode.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace {

using namespace solviquetest;
using ::testing::ElementsAre;

// `cloud_` is declared first, so its port exists when the constructor body resets the probe.
// `logger_` comes before `client_`, which keeps a pointer to it. Members are destroyed in reverse,
// so the client stops its service before the cloud double goes away.
class SolviqueRating : public ptxtest::MachineTest {
 protected:
  SolviqueRating() {
    SdkProbe::Get().Reset(cloud_.port());
    client_.Configure();
  }
  // An ASSERT inside a helper returns only from the helper, and the calling test goes on running.
  void Start() { ASSERT_TRUE(client_.StartSdk()); }
  // The probe records a rating before it applies any forced result, so failed ratings are counted
  // too.
  std::size_t Asked() { return SdkProbe::Get().Ratings().size(); }
  // A nonzero result makes the probed `rateConnection` return that result without asking the
  // service. Passing 0 makes ratings go to the cloud double again.
  void FailRatings(int result) {
    std::lock_guard guard(SdkProbe::Get().lock);
    SdkProbe::Get().rateResult = result;
  }

  ptxtest::LoopbackCloud cloud_;
  RecordingLogger logger_;
  ProbedSolvique client_{&logger_};
};

TEST_F(SolviqueRating, OneRatingAnswersFiveConnectionsAndEachHitMovesTheEntryToTheFront) {
  cloud_.SetRating("203.0.113.9", Reputation(120));
  Start();
  client_.CheckConnection(Connection(V4(198, 51, 100, 7), 443), 0);
  for (int i = 0; i < 5; ++i) {
    clock().Advance(std::chrono::seconds(1));
    EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 9), 443), 0), FW_ACTION_BLOCK_AND_RESET_CONNECTION);
    std::vector<SolviqueCacheEntry> entries;
    client_.GetCachedAddresses(entries, 1);
    EXPECT_EQ(Text(entries.at(0).address), "203.0.113.9");
  }
  EXPECT_EQ(cloud_.Requests().size(), 2u) << "one rating per endpoint, then cache hits";
}

TEST_F(SolviqueRating, TheScoreAgainstTheThresholdDecidesAndTheCacheListsNewestFirst) {
  cloud_.SetRating("203.0.113.1", Reputation(99));
  cloud_.SetRating("203.0.113.2", Reputation(100));
  cloud_.SetRating("203.0.113.3", Reputation(120));
  cloud_.SetRating("203.0.113.4", Reputation(50));
  Start();
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443), 0), FW_ACTION_ALLOW);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 2), 443), 0), FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  client_.ClearCache(FALSE);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 3), 443), 0), FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  clock().Advance(std::chrono::seconds(1));
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 4), 443), 0), FW_ACTION_ALLOW);
  std::vector<SolviqueCacheEntry> entries;
  client_.GetCachedAddresses(entries, 200);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Text(entries[0].address), "203.0.113.4");
  EXPECT_EQ(entries[0].verdict, FW_ACTION_ALLOW);
  EXPECT_EQ(Text(entries[1].address), "203.0.113.3");
  EXPECT_EQ(entries[1].verdict, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  // TCP (protocol 6) is reported as sqprotocol=1. The md5 is printed as the uppercase hex of the
  // bytes A0..AF that `Connection` fills in.
  EXPECT_EQ(logger_.Starting("3 [SqSDK] Score 50 (TTL = 300, Threshold = 100) returned for traffic "
                             "10.0.0.5(50000) -> 203.0.113.4(443)(example.test) with sqprotocol=1 for "
                             "C:\\Program Files\\App\\app.exe(pid:1234, md5:A0A1A2A3A4A5A6A7A8A9AAABACADAEAF)")
                .size(),
            1u);
}

// With the defaults of 10 faults and 3600 seconds, failures 1 to 10 are tolerated and the 11th
// starts the hold. So maxFaults n allows n failures, and failure n+1 starts the hold.
TEST_F(SolviqueRating, ElevenFailuresStartAnHourOfHoldAfterWhichOneRatingIsTried) {
  Start();
  FailRatings(SQ_TIMEOUT);
  for (BYTE n = 1; n <= 11; ++n)
    EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, n), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(Asked(), 11u);
  EXPECT_EQ(logger_.Starting("4 [SqSDK] RateConnection returned error 51").size(), 11u);

  // While on hold, the client answers INVALID without calling `rateConnection`, so `Asked()` stays
  // at 11.
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 12), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(Asked(), 11u) << "on hold: no rating";
  EXPECT_TRUE(logger_.Has("4 [SqSDK] Sq was in on-hold state, FW_ACTION_INVALID will be retruned to "
                          "10.0.0.5(50000) -> 203.0.113.12(443) for C:\\Program Files\\App\\app.exe(pid 1234)"));
  // The expectation shows that the hold's answer is cached for .12, and that `CheckCache` reports
  // that cached value as ALLOW.
  EXPECT_EQ(client_.CheckCache(V4(203, 0, 113, 12), 443, 0, 6), FW_ACTION_ALLOW) << "a cached 0 is answered 1";

  // After exactly 3600 seconds the hold still applies. One more second lets a single rating
  // through. Its failure starts a new hold at once, with no ten-fault allowance, so .14 is not
  // asked: 11 + 1 = 12.
  clock().Advance(std::chrono::seconds(3600));
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 30), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(Asked(), 11u) << "still on hold at the hour's last second";
  clock().Advance(std::chrono::seconds(1));
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 13), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 14), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(Asked(), 12u) << "one rating after the hold, whose failure starts the next hold";

  // The success for .15, with a score of 10, allows the connection and clears the fault state.
  // Both .16 and .17 are then asked: 12 + 1 + 2 = 15.
  clock().Advance(std::chrono::seconds(3601));
  FailRatings(0);
  cloud_.SetRating("203.0.113.15", Reputation(10));
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 15), 443), 0), FW_ACTION_ALLOW);
  FailRatings(SQ_TIMEOUT);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 16), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 17), 443), 0), FW_ACTION_INVALID);
  EXPECT_EQ(Asked(), 15u) << "a success ended the fault state";
}

// maxFaults 0 never holds, and `kSolviqueNoFaultCount` keeps failures out of the count. The probe
// is reset after `Start`, so `Asked()` counts only this case's five ratings.
TEST_F(SolviqueRating, FailuresThatDoNotCountOrWithoutMaxFaultsNeverHold) {
  const struct {
    DWORD maxFaults;
    DWORD flags;
  } cases[] = {{0, 0}, {1, kSolviqueNoFaultCount}};
  for (const auto& c : cases) {
    client_.StopSdk();
    client_.Configure(2, c.maxFaults);
    Start();
    SdkProbe::Get().Reset(cloud_.port());
    FailRatings(SQ_ERROR);
    for (BYTE n = 1; n <= 5; ++n) client_.CheckConnection(Connection(V4(203, 0, 113, n), 443), c.flags);
    EXPECT_EQ(Asked(), 5u) << c.maxFaults << " " << c.flags;
    EXPECT_FALSE(logger_.Has("4 [SqSDK] Sq was in on-hold state"));
  }
  // The same failures counted do hold.
  client_.CheckConnection(Connection(V4(203, 0, 113, 20), 443), 0);
  // The last configuration is maxFaults 1, and the flagged failures left the count at 0. So .20
  // fails and is tolerated, .21 fails and starts the hold, and .22 is not asked: 5 + 2 = 7.
  client_.CheckConnection(Connection(V4(203, 0, 113, 21), 443), 0);
  client_.CheckConnection(Connection(V4(203, 0, 113, 22), 443), 0);
  EXPECT_EQ(Asked(), 7u);
}

// A private IPv4 address and an fe80:: link-local one are allowed without a rating or a cache
// entry.
TEST_F(SolviqueRating, PrivateAndSpecialRemoteAddressesAreNeverRated) {
  Start();
  EXPECT_EQ(client_.CheckConnection(Connection(V4(192, 168, 7, 1), 80), 0), FW_ACTION_ALLOW);
  EXPECT_EQ(client_.CheckConnection(Connection(V6({0xfe, 0x80}, 1), 80), 0), FW_ACTION_ALLOW);
  EXPECT_EQ(client_.GetCacheSize(), 0u);
  EXPECT_EQ(Asked(), 0u);
}

// `StartSdk` is never called here, so the connection is allowed and nothing is cached or asked.
TEST_F(SolviqueRating, BeforeTheServiceStartsAConnectionIsAllowedAndNothingIsAsked) {
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443), 0), FW_ACTION_ALLOW);
  EXPECT_EQ(client_.GetCacheSize(), 0u);
  EXPECT_EQ(Asked(), 0u);
}

TEST_F(SolviqueRating, TheTestAddressIsBlockedOnlyInAutomatedTestMode) {
  cloud_.SetRating("1.1.1.1", Reputation(10));
  Start();
  EXPECT_EQ(client_.CheckConnection(Connection(V4(1, 1, 1, 1), 443), 0), FW_ACTION_ALLOW);
  client_.ClearCache(FALSE);

  const HANDLE presence = CreateEventW(nullptr, TRUE, FALSE, kTestAutomationEventName);
  ASSERT_NE(presence, nullptr);
  EXPECT_EQ(client_.CheckConnection(Connection(V4(1, 1, 1, 1), 443), 0), FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_EQ(client_.CheckConnection(Connection(V6({1, 1, 1, 1}, 0), 443), 0), FW_ACTION_ALLOW) << "IPv4 only";
  CloseHandle(presence);
  EXPECT_EQ(client_.CheckCache(V4(1, 1, 1, 1), 443, 0, 6), FW_ACTION_BLOCK_AND_RESET_CONNECTION) << "cached";
  std::vector<SolviqueCacheEntry> entries;
  client_.GetCachedAddresses(entries, 200);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].expiration - entries[0].lastAccess, CSolvique::kVerdictLifetime);
  EXPECT_TRUE(logger_.Has("4 [SqSDK] *** UT was enabled, FW_ACTION_BLOCK_AND_RESET_CONNECTION will be retruned to "
                          "10.0.0.5(50000) -> 1.1.1.1(443)"));
}

// For an outbound connection, address 1 is the local end. For an inbound one it is the remote end.
// Protocols 6, 17 and 58 are sent as 1, 2 and 3.
TEST_F(SolviqueRating, TheInitiatorIsAddressOneAndTheQueryCarriesTheProgram) {
  cloud_.SetRating("203.0.113.1", Reputation(10));
  cloud_.SetRating("10.0.0.5", Reputation(10));
  Start();
  client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443, 6, 0), 0);
  client_.CheckConnection(Connection(V4(203, 0, 113, 1), 53, 17, 1), kSolviqueAddField63);
  client_.CheckConnection(Connection(V4(203, 0, 113, 1), 0, 58, 0, V4(198, 51, 100, 2)), 0);
  const auto ratings = SdkProbe::Get().Ratings();
  ASSERT_EQ(ratings.size(), 3u);

  const SeenRating& outbound = ratings[0];
  EXPECT_EQ(outbound.address1, "10.0.0.5");
  EXPECT_EQ(outbound.port1, 50000);
  EXPECT_EQ(outbound.address2, "203.0.113.1");
  EXPECT_EQ(outbound.port2, 443);
  EXPECT_EQ(outbound.protocol, 1);
  EXPECT_EQ(outbound.flags, SQ_RATE_FLAG_CONN_OUTBOUND);
  // Field 51 carries the 16 md5 bytes, 55 the path, and 56 is present but empty for this outbound
  // connection from the private 10.0.0.5.
  EXPECT_EQ(outbound.fields.at(51), std::string("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"));
  EXPECT_EQ(outbound.fields.at(55), "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(outbound.fields.count(56), 1u);
  EXPECT_EQ(outbound.fields.at(56), "");
  EXPECT_EQ(outbound.fields.count(57), 0u);
  EXPECT_EQ(outbound.fields.count(63), 0u);

  const SeenRating& inbound = ratings[1];
  EXPECT_EQ(inbound.address1, "203.0.113.1");
  EXPECT_EQ(inbound.port1, 53);
  EXPECT_EQ(inbound.address2, "10.0.0.5");
  EXPECT_EQ(inbound.protocol, 2);
  EXPECT_EQ(inbound.flags, SQ_RATE_FLAG_CONN_INBOUND);
  EXPECT_EQ(inbound.fields.count(57), 1u);
  EXPECT_EQ(inbound.fields.count(56), 0u);
  // `kSolviqueAddField63` adds field 63 as four zero bytes.
  EXPECT_EQ(inbound.fields.at(63), std::string(4, '\0'));

  const SeenRating& icmp = ratings[2];
  EXPECT_EQ(icmp.protocol, 3);
  EXPECT_EQ(icmp.fields.count(56), 0u) << "a public local address";
}

// Ratings are failed on purpose. The probe records the query fields before it returns the forced
// result, so the fields can be checked without the service answering.
TEST_F(SolviqueRating, TheProgramsSha1IsAddedWhenAskedAndItsFileCanBeRead) {
  Start();
  FailRatings(SQ_ERROR);
  const std::u16string path = u"C:\\Program Files\\App\\app.exe";
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\App", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "abc", 3, &written, nullptr);
  CloseHandle(file);

  SolviqueConnection system = Connection(V4(203, 0, 113, 2), 443);
  // A connection from process id 4 is treated as the system process, and no file hash is added for
  // it.
  system.processId = 4;
  SolviqueConnection missing = Connection(V4(203, 0, 113, 3), 443);
  missing.path = u"C:\\Missing\\gone.exe";
  client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443), kSolviqueAddFileSha1);
  client_.CheckConnection(system, kSolviqueAddFileSha1);
  client_.CheckConnection(missing, kSolviqueAddFileSha1);
  const auto ratings = SdkProbe::Get().Ratings();
  ASSERT_EQ(ratings.size(), 3u);
  // SHA-1 of "abc".
  EXPECT_EQ(ratings[0].fields.at(64), std::string("\xA9\x99\x3E\x36\x47\x06\x81\x6A\xBA\x3E\x25\x71\x78\x50\xC2\x6C"
                                                  "\x9C\xD0\xD8\x9D"));
  EXPECT_TRUE(logger_.Has("3 [SqSDK] SHA1 \"A9993E364706816ABA3E25717850C26C9CD0D89D\" added for C:\\Program"));
  EXPECT_EQ(ratings[1].fields.count(64), 0u) << "the system process";
  EXPECT_EQ(ratings[2].fields.count(64), 0u);
  EXPECT_TRUE(logger_.Has("4 [SqSDK] Fennrock::CSHA1 failed to generate sha1 for C:\\Missing\\gone.exe"));
}

// Each of the 40 answers is delayed by 20 ms. Even-numbered addresses score 120 and are blocked,
// and odd ones score 10 and are allowed. The test waits until all 40 calls have reached the probe,
// then stops the service while answers are still pending. Each thread must still get its own
// verdict.
TEST_F(SolviqueRating, StopWaitsForTheRatingsInFlight) {
  ptxtest::LoopbackCloudOptions options;
  options.script.assign(40, ptxtest::CloudScriptEntry{ptxtest::CloudAction::kAnswer, std::chrono::milliseconds(20)});
  ptxtest::LoopbackCloud slow(options);
  SdkProbe::Get().Reset(slow.port());
  for (int n = 1; n <= 40; ++n) slow.SetRating("203.0.113." + std::to_string(n), Reputation(n % 2 == 0 ? 120 : 10));
  Start();
  // The value 99 is neither verdict, so a slot that no thread wrote fails the check.
  std::vector<DWORD> verdicts(40, 99);
  std::vector<std::thread> threads;
  for (int n = 1; n <= 40; ++n)
    threads.emplace_back([&, n] {
      // Each thread writes only its own slot, and all threads are joined before the slots are
      // read.
      verdicts[n - 1] = client_.RateConnection(Connection(V4(203, 0, 113, static_cast<BYTE>(n)), 443), 0);
    });
  // Every rating uses the handle once the service was asked for all of them.
  ASSERT_TRUE(ptxtest::Eventually([&] { return Asked() == 40; }));
  client_.StopSdk();
  for (auto& thread : threads) thread.join();
  for (int n = 1; n <= 40; ++n)
    EXPECT_EQ(verdicts[n - 1], n % 2 == 0 ? FW_ACTION_BLOCK_AND_RESET_CONNECTION : FW_ACTION_ALLOW) << n;
}

}  // namespace
