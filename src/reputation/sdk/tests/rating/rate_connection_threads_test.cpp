/*
 * Sixteen threads share one handle and rate outbound connections in parallel. Each thread has its
 * own attributes object and source port, and the scripted manager answers every query with the
 * same default reply. Each caller counts its own failures, so a broken caller is named in the
 * report.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/tests/rating/rate_fixture.h"

namespace {

using sdktest::Rated;
using sdktest::Reply;

class RateConnectionThreads : public sdktest::RateConnectionTest {};

// Sixteen callers rate connections to a few addresses at once while the manager answers on
// its own thread: cache hits, fresh queries and completions interleave on one handle.
TEST_F(RateConnectionThreads, SixteenCallersEveryCallEnds) {
  constexpr int kCallers = 16;
  constexpr int kRatingsEach = 25;
  // Full logging makes every call also write log records while the threads contend.
  ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_ALL, SQ_LOG_AREAS_ALL), SQ_OK);
  manager_->SetDefault({Reply::kAnswer, {Rated(10, 5, 60), Rated(11, 6, 60)}, 0});
  // One counter per caller; each thread only touches its own slot.
  std::array<std::atomic<int>, kCallers> failures{};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([this, caller, &failures] {
      sq_attributes* attributes = nullptr;
      if (SQ_AttributesCreate(handle_, &attributes) != SQ_OK) {
        ++failures[caller];
        return;
      }
      for (int i = 0; i < kRatingsEach; ++i) {
        const std::string text = "192.0.2." + std::to_string(1 + (caller + i) % 7);
        const Drel_Addr destination = sdktest::AddressOf(DREL_AF_INET, text.c_str());
        const int result = SQ_RateConnection(handle_, &source_, static_cast<std::uint16_t>(40000 + caller),
                                             &destination, 443, kTcp, SQ_RATE_FLAG_CONN_OUTBOUND, attributes);
        // A call counts as a failure when it does not return SQ_OK, or when reputation2 is not the
        // 6 given in the second default entry.
        if (result != SQ_OK || attributes->reputation2 != 6) ++failures[caller];
      }
      SQ_AttributesDestroy(handle_, &attributes);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int caller = 0; caller < kCallers; ++caller) EXPECT_EQ(failures[caller], 0) << "caller " << caller;
  // All queries that were taken must have completed, and at least one must really have gone out.
  EXPECT_TRUE(manager_->WaitUntilFinished());
  EXPECT_FALSE(manager_->Sent().empty());
  // Drains the records logged during the run.
  sdktest::RecordedLog::Take();
}

}  // namespace
