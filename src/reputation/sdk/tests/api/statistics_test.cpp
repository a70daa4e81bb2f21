/*
 * Exercises the SDK's network statistics and its lookup-time and hit counters through a handle
 * whose time comes from a fake clock. The constructor installs the clock before SetUp creates the
 * handle, so the handle's report hour starts at fake time and moves only when a test calls
 * Advance. PushRoundTrip dates samples back from now. Append gives a request 52 spare bytes, lets
 * sq_netstats_append_data grow it in place and trims it to the returned length, so an unchanged
 * result means no statistics were added.
 */
#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using sdktest::Bytes;

class StatisticsTest : public sdktest::SdkTest {
 protected:
  StatisticsTest() { plat::SetClock(&clock_); }
  // The handle is destroyed while the fake clock is still installed; the clock is cleared last.
  ~StatisticsTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    plat::SetClock(nullptr);
  }
  void SetUp() override { CreateLoggedHandle(); }

  // A sample of `ms` milliseconds: sent that long before now.
  void PushRoundTrip(int ms) {
    Drel_TimeVal sent{};
    Drel_GetTimeOfDay(&sent, nullptr);
    // The offset is in microseconds and computed in 64 bits, so 50 ms becomes -50,000; the trace
    // test expects a push of 12 to be reported as exactly 12 ms.
    Drel_TimeAddMicros(&sent, -1000LL * ms);
    sq_netstats_push_roundtrip_sample(handle_, sent);
  }

  ptxtest::FakeClock clock_;
};

// A finished request: a header group (a sequence field) and a body group 9 (field 15 = 2).
const Bytes kRequest = {0x80, 0x0C, 0x00, 0x06, 0x80, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
                        0x00, 0x80, 0x0A, 0x00, 0x09, 0x80, 0x02, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

struct Appended {
  Bytes bytes;
  std::uint32_t length;
};

// Takes the request by value, so the caller's bytes stay as they were; the 0xEE filler is cut off
// again whenever the call leaves length unchanged.
Appended Append(sq_handle* handle, Bytes request) {
  auto length = static_cast<std::uint32_t>(request.size());
  request.resize(request.size() + 52, 0xEE);  // the room the caller keeps
  // length goes in as the request's size and comes back as the size after any statistics were
  // inserted.
  sq_netstats_append_data(handle, request.data(), &length);
  request.resize(length);
  return {request, length};
}

}  // namespace

TEST(NetStatsSamples, GiveCountExtremesMeanAndVariance) {
  // Variance divides by one less than the count: {10..50} has squared deviations 400+100+0+100+400
  // = 1000, and 1000/4 = 250; {50, 10} gives 800/1 = 800; a single sample gives 0.
  const struct {
    std::vector<double> samples;
    std::uint32_t count;
    double min, max, mean, variance;
  } cases[] = {
      {{10, 20, 30, 40, 50}, 5, 10, 50, 30, 250},
      {{7}, 1, 7, 7, 7, 0},
      {{50, 10}, 2, 10, 50, 30, 800},
  };
  for (const auto& c : cases) {
    sq_samples set;
    sq_netstats_samples_init(&set);
    for (double sample : c.samples) sq_netstats_samples_push(&set, sample);
    EXPECT_EQ(set.count, c.count);
    EXPECT_EQ(set.min, c.min);
    EXPECT_EQ(set.max, c.max);
    EXPECT_DOUBLE_EQ(sq_netstats_samples_mean(&set), c.mean);
    EXPECT_DOUBLE_EQ(sq_netstats_samples_variance(&set), c.variance);
  }
  // With no samples, both mean and variance come out as 0 instead of dividing by a zero count.
  sq_samples empty;
  sq_netstats_samples_init(&empty);
  EXPECT_EQ(sq_netstats_samples_mean(&empty), 0);
  EXPECT_EQ(sq_netstats_samples_variance(&empty), 0);
}

TEST(NetStatsSamples, ElapsedMillisecondsTruncateTheMicrosecondsTowardZero) {
  // Seconds become milliseconds, and the microsecond difference is divided by 1,000 toward zero:
  // -999,999 becomes -999, so 1,000 - 999 = 1; 500,999 µs likewise adds only 500.
  EXPECT_EQ(sq_netstats_elapsed_ms({10, 999999}, {11, 0}), 1u) << "1,000 - 999";
  EXPECT_EQ(sq_netstats_elapsed_ms({10, 0}, {12, 500999}), 2500u);
  EXPECT_EQ(sq_netstats_elapsed_ms({10, 500000}, {12, 0}), 1500u);
  // Going back 2 s gives -2,000, which as an unsigned 32-bit value is 2^32 - 2,000.
  EXPECT_EQ(sq_netstats_elapsed_ms({12, 0}, {10, 0}), 0xFFFFFFFFu - 1999u) << "a clock set back wraps";
}

TEST_F(StatisticsTest, AnHourAfterTheLastReportARequestCarriesField68) {
  for (int ms : {10, 20, 30, 40, 50}) PushRoundTrip(ms);
  sq_netstats_increment_retry_count(handle_);
  sq_netstats_increment_retry_count(handle_);

  clock_.Advance(minutes(59));
  Appended early = Append(handle_, kRequest);
  EXPECT_EQ(early.bytes, kRequest) << "59 minutes: nothing";

  clock_.Advance(minutes(1));
  Appended report = Append(handle_, kRequest);
  // The 52 bytes are a 4-byte field header and a 48-byte payload: one word of elapsed time, one of
  // retries, and five words for each of two sample sets.
  ASSERT_EQ(report.length, kRequest.size() + 52);
  EXPECT_EQ(sdktest::HexText(report.bytes.data(), 16), sdktest::HexText(kRequest.data(), 16)) << "header group";
  // The body group's length word goes from 0x800A to 0x803E, since 10 + 52 = 62, while its inner
  // field 15 stays as it was.
  EXPECT_EQ(sdktest::HexText(report.bytes.data() + 16, 10), "803e0009" "8002000f0002") << "body group 52 longer";
  // Field 68 takes the place of the body group's closing zero word, and that word moves after it;
  // each sample set is written as count, min, max, mean, variance.
  EXPECT_EQ(sdktest::HexText(report.bytes.data() + 26, 56),
            "80300044"                                    // length 48, field 68
            "0036ee80"                                    // 3,600,000 ms since the last report
            "00000002"                                    // retries
            "00000005" "0000000a" "00000032" "0000001e" "000000fa"  // round trips: 5, 10, 50, 30, 250
            "00000000" "00000000" "00000000" "00000000" "00000000"  // TLS negotiations: none
            "00000000");                                  // the body group's new closing word

  EXPECT_EQ(handle_->netstats.retries, 0u) << "the statistics start over";
  EXPECT_EQ(handle_->netstats.roundTrip.count, 0u);
  // 59 minutes after the report, and 119 after the start, the next report is still not due,
  // because the last-report time was set when the report was appended.
  clock_.Advance(minutes(59));
  EXPECT_EQ(Append(handle_, kRequest).bytes, kRequest) << "the next hour runs from the report";
}

// An 8-byte request is refused as too short. At the top end, 65,483 + 52 = 65,535 still fits in 16
// bits while 65,484 + 52 = 65,536 does not, so that request is left as it was.
TEST_F(StatisticsTest, RequestsTooShortOrTooLongStayUnchanged) {
  clock_.Advance(minutes(61));
  const struct {
    std::size_t length;
    bool appended;
  } cases[] = {{8, false}, {65484, false}, {65483, true}};
  for (const auto& c : cases) {
    Bytes request = kRequest;
    request.resize(c.length, 0);
    request[c.length - 4] = request[c.length - 3] = request[c.length - 2] = request[c.length - 1] = 0;
    // Each case clears the statistics and moves the clock past an hour again, so a report is due
    // whatever the case before it appended.
    sq_netstats_reset(handle_);
    clock_.Advance(minutes(61));
    const Appended result = Append(handle_, request);
    EXPECT_EQ(result.length, c.length + (c.appended ? 52 : 0)) << c.length;
  }
}

// Leaving the flag bit aside, a body group length has 15 bits: 0x7FEA + 52 = 0x801E passes 0x7FFF,
// so nothing is added.
TEST_F(StatisticsTest, ABodyGroupThatWouldOutgrowItsLengthWordGetsNothing) {
  clock_.Advance(minutes(61));
  Bytes request = kRequest;
  request[16] = 0xFF;  // a body group length of 0x7FEA claimed
  request[17] = 0xEA;
  EXPECT_EQ(Append(handle_, request).bytes, request);
  Bytes noBody(kRequest.begin(), kRequest.begin() + 16);
  EXPECT_EQ(Append(handle_, noBody).bytes, noBody) << "no body group before the end";
}

TEST_F(StatisticsTest, TheReportIsTraced) {
  // Info records for all areas are wanted, so each push, the increment and the report itself show
  // in the log, in that order.
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  PushRoundTrip(12);
  sq_netstats_increment_retry_count(handle_);
  clock_.Advance(minutes(60));
  Append(handle_, kRequest);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO),
            (std::vector<std::string>{
                "NetStats: round trip time sample added: 12 ms",
                "NetStats: retry count incremented to: 1",
                "NetStats:\n-Last sent (ms)  : 3600000\n-Retry count     : 1\n"
                "-Round trip      [count=1,  min=12 ms,  max=12 ms,  mean=12 ms,  variance=0 ms]\n"
                "-SSL negotiation [count=0,  min=0 ms,  max=0 ms,  mean=0 ms,  variance=0 ms]\n",
                "NetStats: updating 'last sent' time ",
                "NetStats: adding stats to network request",
            }));
}

// Each record type averages only its own samples: cached gets (0.2 + 0.4) / 2 = 0.3 over 2
// samples, while the update for record 4, past the four slots, changes nothing.
TEST_F(StatisticsTest, LookupTimesAverageByRecord) {
  sq_statistics_add_lookup_time_cached(handle_, 0.2);
  sq_statistics_add_lookup_time_cached(handle_, 0.4);
  sq_statistics_add_lookup_time_fetched(handle_, 1.5);
  sq_statistics_add_lookup_time_unrated(handle_, 2.0);
  sq_statistics_update_lookup_times(handle_, 4, 9.0);  // no such record
  sq_lookup_time times[4];
  ASSERT_EQ(sq_statistics_get_lookup_times(handle_, times), 0);
  EXPECT_DOUBLE_EQ(sq_lookup_time_average(times[sqsdk::kLookupTimeCached]), 0.3);
  EXPECT_EQ(times[sqsdk::kLookupTimeCached].count, 2u);
  EXPECT_DOUBLE_EQ(sq_lookup_time_average(times[sqsdk::kLookupTimeFetched]), 1.5);
  EXPECT_DOUBLE_EQ(sq_lookup_time_average(times[sqsdk::kLookupTimeUnrated]), 2.0);
  EXPECT_EQ(sq_lookup_time_average(times[3]), 0) << "never fed";
}

// Counters add slot by slot; the two URL cache hit counts returned are slots 7 and 8 (6 + 1 and 7
// + 1), and reading them sets both to zero.
TEST_F(StatisticsTest, HitCountersAddUpAndTheUrlCacheHitsReset) {
  const std::uint32_t first[9] = {1, 0, 2, 3, 4, 0, 5, 6, 7};
  const std::uint32_t second[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  sq_statistics_increment_hit_stats(handle_, first);
  sq_statistics_increment_hit_stats(handle_, second);
  std::uint32_t counters[9];
  ASSERT_EQ(sq_statistics_get_hit_stats(handle_, counters), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(counters, counters + 9), (std::vector<std::uint32_t>{2, 1, 3, 4, 5, 1, 6, 7, 8}));
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(sq_statistics_get_and_reset_url_cache_hits(handle_, &a, &b), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 8u);
  ASSERT_EQ(sq_statistics_get_and_reset_url_cache_hits(handle_, &a, &b), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

TEST_F(StatisticsTest, BadArgumentsAreRefused) {
  std::uint32_t counters[9];
  sq_lookup_time times[4];
  std::uint32_t a = 0;
  EXPECT_EQ(sq_statistics_get_hit_stats(nullptr, counters), 1);
  EXPECT_EQ(sq_statistics_get_lookup_times(nullptr, times), 1);
  EXPECT_EQ(sq_statistics_get_and_reset_url_cache_hits(nullptr, &a, &a), 1);
  // Drops the records logged so far, so only the messages from the null-output calls are compared
  // below.
  sdktest::RecordedLog::Take();
  EXPECT_EQ(sq_statistics_get_hit_stats(handle_, nullptr), 1);
  EXPECT_EQ(sq_statistics_get_lookup_times(handle_, nullptr), 1);
  EXPECT_EQ(sq_statistics_get_and_reset_url_cache_hits(handle_, &a, nullptr), 1);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            (std::vector<std::string>{"Invalid stats parameter", "Invalid stats parameter", "Invalid  argument"}));
}

// The handle's last-report time is the fake clock's now at creation, so exactly 60 minutes later
// the first request already carries the statistics.
TEST_F(StatisticsTest, ANewHandleStartsItsReportHourAtCreation) {
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  EXPECT_EQ(handle_->netstats.lastReport.seconds, now.seconds);
  EXPECT_EQ(handle_->netstats.roundTrip.count, 0u);
  clock_.Advance(minutes(60));
  EXPECT_EQ(Append(handle_, kRequest).length, kRequest.size() + 52);
}
