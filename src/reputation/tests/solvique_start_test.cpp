// The client's thread and the start of the reputation service: the start timer, a start
// on demand, the configuration handed to the service, the save delay, the log relay.
#include "solvique_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace solviquetest;
using namespace std::chrono_literals;

// As in the rating fixture, `cloud_` is built before the constructor uses its port, and `client_`
// is destroyed before the logger and the cloud double.
class SolviqueStart : public ptxtest::MachineTest {
 protected:
  SolviqueStart() {
    SdkProbe::Get().Reset(cloud_.port());
    client_.Configure();
  }
  // Moves the fake clock in steps until `done` holds (bounded in steps and real time).
  bool AdvanceUntil(const std::function<bool()>& done, std::chrono::seconds step) {
    // The loop takes at most 400 steps. The 5 ms real sleep gives the client's thread time to act
    // after each clock move, and `done` is checked once more after the last step.
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      clock().Advance(step);
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  bool Started() { return logger_.Has("3 [SqSDK] Starting SqSDK succeeded"); }
  // Asks for a start until the thread made it (the thread may arm its own timer after a
  // first request).
  bool StartedOnDemand() {
    // A check of an address that has not been rated asks for a start. It is repeated because a
    // first request may only arm the thread's timer.
    return ptxtest::Eventually([&] {
      client_.CheckCache(V4(203, 0, 113, 99), 443, 0, 6);
      return Started();
    });
  }
  std::size_t CachedCount() {
    std::vector<SolviqueCacheEntry> entries;
    client_.GetCachedAddresses(entries, 100);
    return entries.size();
  }
  // `HostPath` maps the machine path to where the file lands for the test, and that is where the
  // save is looked for.
  bool CacheFileExists() { return std::filesystem::exists(HostPath("C/ProgramData/Halvex/PTX/ptxaddr.dat")); }

  ptxtest::LoopbackCloud cloud_;
  RecordingLogger logger_;
  ProbedSolvique client_{&logger_};
};

// The start timer fires no earlier than 180 seconds of fake time after `Start`. Steps of 10
// seconds reach it in well under the 400-step bound.
TEST_F(SolviqueStart, WithoutConnectionsTheServiceStartsWhenTheTimerFires) {
  const LONGLONG began = SolviqueNow();
  client_.Start(nullptr);
  ASSERT_TRUE(AdvanceUntil([&] { return Started(); }, 10s));
  EXPECT_GE(SolviqueNow() - began, 180);
  EXPECT_TRUE(logger_.Has("3 [SqSDK] SqSDK initialized"));
  EXPECT_TRUE(logger_.Has("3 [SqSDK] Address cache initialized, result = 0x80070002"));
  EXPECT_TRUE(client_.IsCacheLoaded());
  client_.Stop();
  EXPECT_TRUE(logger_.Has("3 [SqSDK] SqSDK was shut down"));
}

// Before the service starts, `CheckCache` answers ALLOW. Once it has started, an address with no
// cache entry gives INVALID.
TEST_F(SolviqueStart, AConnectionBeforeTheTimerIsAllowedAndStartsTheServiceAtOnce) {
  client_.Start(nullptr);
  clock().Advance(5s);
  EXPECT_EQ(client_.CheckCache(V4(203, 0, 113, 1), 443, 0, 6), FW_ACTION_ALLOW);
  EXPECT_TRUE(StartedOnDemand()) << "without the clock moving";
  EXPECT_EQ(client_.CheckCache(V4(203, 0, 113, 1), 443, 0, 6), FW_ACTION_INVALID) << "now it asks the cache";
}

TEST_F(SolviqueStart, TheTimeOutReachesTheServiceInMicrosecondsCutBeforeItWraps) {
  const struct {
    DWORD seconds;
    std::int64_t micros;
  } cases[] = {{1, 1000000}, {2, 2000000}, {4294, 4294000000LL}, {4295, 4294000000LL}, {100000, 4294000000LL}};
  for (const auto& c : cases) {
    client_.StopSdk();
    client_.Configure(c.seconds);
    ASSERT_TRUE(client_.StartSdk());
    // The guard lasts to the end of the iteration, so the next `StopSdk` runs with the lock
    // released.
    std::lock_guard guard(SdkProbe::Get().lock);
    EXPECT_EQ(SdkProbe::Get().timeoutMicros, c.micros) << c.seconds;
  }
}

// A nonzero `configureResult` replaces the service's own result. The start still reports success,
// but the client begins on hold, so the first connection is INVALID and is never handed to the
// service.
TEST_F(SolviqueStart, AFailedServerConfigurationStartsOnHold) {
  {
    std::lock_guard guard(SdkProbe::Get().lock);
    SdkProbe::Get().configureResult = 2;
  }
  EXPECT_TRUE(client_.StartSdk()) << "started all the same";
  EXPECT_TRUE(logger_.Has("4 [SqSDK] SQ_NetLookupConfigureInternal returned error: 2"));
  EXPECT_EQ(client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443), 0), FW_ACTION_INVALID);
  EXPECT_TRUE(SdkProbe::Get().Ratings().empty());
  EXPECT_TRUE(logger_.Has("4 [SqSDK] Sq was in on-hold state"));
}

TEST_F(SolviqueStart, NoCredentialIsBuiltInAndTheDefaultHostIsNamed) {
  // Null values replace those set by `Configure`, CA included. The default host is then named, the
  // port is -1, and all three credential lengths are 0.
  client_.SetConfig(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 10, 3600, FALSE);
  client_.StartSdk();
  std::lock_guard guard(SdkProbe::Get().lock);
  EXPECT_EQ(SdkProbe::Get().configuredHost, CSolvique::kDefaultLookupHost);
  EXPECT_EQ(SdkProbe::Get().configuredPort, -1);
  EXPECT_EQ(SdkProbe::Get().credentialLengths, (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(SolviqueStart, TheCacheIsSavedThirtySecondsAfterTheLastChangeOrAtTheStop) {
  cloud_.SetRating("203.0.113.1", Reputation(120));
  client_.Start(nullptr);
  ASSERT_TRUE(StartedOnDemand());
  client_.CheckConnection(Connection(V4(203, 0, 113, 1), 443), 0);
  // The first save must appear within the 30-second delay, checked in steps of 5 seconds.
  EXPECT_TRUE(AdvanceUntil([&] { return CacheFileExists(); }, 5s));

  const std::size_t cached = CachedCount();
  client_.CheckConnection(Connection(V4(203, 0, 113, 2), 443), 0);
  // The rating is answered on the service's threads: the change is the cached answer.
  ASSERT_TRUE(ptxtest::Eventually([&] { return CachedCount() > cached; }));
  // The file is removed after the second change, so only a save made at `Stop` can bring it back.
  DeleteFileW(u"C:\\ProgramData\\Halvex\\PTX\\ptxaddr.dat");
  client_.Stop();  // within the save delay
  EXPECT_TRUE(CacheFileExists());
}

TEST_F(SolviqueStart, ServiceLogLinesReachTheOwnerAtTheirProductLevel) {
  ASSERT_TRUE(client_.StartSdk());
  // The expectations below map service levels 2 and 3 to 4, level 4 to 2, and every other level
  // tried (0, 1, 5 and 17) to 3.
  for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 5u, 17u}) CSolvique::SdkLog(level, 7, "note");
  EXPECT_THAT(logger_.Starting("3 [SqSDKLOG]"),
              ::testing::IsSupersetOf({"3 [SqSDKLOG] level=0, aera=7, message=note",
                                       "3 [SqSDKLOG] level=1, aera=7, message=note",
                                       "3 [SqSDKLOG] level=5, aera=7, message=note",
                                       "3 [SqSDKLOG] level=17, aera=7, message=note"}));
  EXPECT_TRUE(logger_.Has("4 [SqSDKLOG] level=2, aera=7, message=note"));
  EXPECT_TRUE(logger_.Has("4 [SqSDKLOG] level=3, aera=7, message=note"));
  EXPECT_TRUE(logger_.Has("2 [SqSDKLOG] level=4, aera=7, message=note"));
  client_.StopSdk();
  const std::size_t lines = logger_.lines().size();
  // After `StopSdk`, a service log line reaches no logger at all.
  CSolvique::SdkLog(3, 7, "after");
  EXPECT_EQ(logger_.lines().size(), lines) << "no client registered once stopped";
}

}  // namespace
