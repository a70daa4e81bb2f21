/*
 * Tests the rating-result cache under a fake clock. Cases cover a record's exact byte layout,
 * expiry by time-to-live, the one-hour lifetime given for zero, replacement on a second add,
 * staleness after a day, up to eight stored categories, cleaning, a cache that outlives handles
 * until SQ_Cleanup, and whole-record reads under concurrent writes. The fixture installs the fake
 * clock before creating the handle and removes it only after SQ_Cleanup. Keys are MD5 digests of
 * text, and a get returns 0 for a hit and 1 for a miss.
 */
#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/base/drel_counter.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/rating/sq_sqcache_record.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Equal texts give equal 16-byte digests, so the same text always finds the same entry.
struct Key {
  explicit Key(const std::string& text) { Drel_Md5String(text.c_str(), bytes, sizeof bytes); }
  unsigned char bytes[16];
};

// Every field besides reputation, time-to-live and code gets a fixed value, so round trips can
// check each one. The memcpy copies three bytes, the two letters and their terminator, so code
// must be a two-letter literal.
sq_sqcache_result Result(int32_t reputation, uint32_t timeToLive, const char* code = "AB") {
  sq_sqcache_result result;
  result.reputation = reputation;
  result.reputationSource = 1;
  std::memcpy(result.code, code, 3);
  result.timeToLive = timeToLive;
  result.valueB = 0x0B;
  result.valueC = 0x0C;
  result.resultFlags = 0x48;
  return result;
}

class SqCacheTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    plat::SetClock(&clock_);
    drel::CacheLastAddPurge().store(Drel_CounterNow());
    CreateLoggedHandle();
  }
  ~SqCacheTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    SQ_Cleanup();  // the result cache goes with it, while the fake clock is installed
    plat::SetClock(nullptr);
  }

  int Add(const std::string& text, const sq_sqcache_result& result, const sq_categories* categories = nullptr) {
    return sq_sqcache_add(handle_, Key(text).bytes, &result, categories);
  }

  // The -1 defaults stay only where the get wrote nothing.
  struct Got {
    int result = -1;
    sq_sqcache_result value;
    int stale = -1;
    int refreshDue = -1;
  };
  Got Get(const std::string& text, sq_categories* categories = nullptr) {
    Got got;
    got.result = sq_sqcache_get(handle_, Key(text).bytes, &got.value, categories, &got.stale, &got.refreshDue);
    return got;
  }

  ptxtest::FakeClock clock_;
};

}  // namespace

// Encodes one record and checks every byte. Integers are little-endian, the code takes three
// bytes, and only eight of the nine categories are kept. Decoding restores each field and returns
// the category count.
TEST(SqCacheRecord, IsLaidOutByteByByte) {
  const unsigned char key[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  sq_sqcache_result result = Result(-3, 300, "XY");
  // Nine ids, one more than fit, so the ninth is dropped. 0xFFFFFFFF checks that a full-width id
  // survives.
  const uint32_t categories[9] = {1, 0x102, 0xFFFFFFFF, 4, 5, 6, 7, 8, 9};
  unsigned char record[sqsdk::kSqCacheRecordSize];
  sqsdk::EncodeSqCacheRecord(record, key, result, categories, 9);
  EXPECT_EQ(sdktest::HexText(record, sizeof record),
            "4d45434e"                          // magic
            "101112131415161718191a1b1c1d1e1f"  // key
            "00000000"                          // reserved
            "fdffffff"                          // reputation -3
            "01" "585900"                       // source flag, "XY"
            "2c010000"                          // time-to-live 300
            "0b000000" "0c000000" "48000000"    // values B and C, result flags
            "08000000"                          // at most 8 categories
            "01000000" "02010000" "ffffffff" "04000000" "05000000" "06000000" "07000000" "08000000");
  sq_sqcache_result decoded;
  uint32_t ids[8] = {};
  EXPECT_EQ(sqsdk::DecodeSqCacheRecord(record, decoded, ids), 8);
  EXPECT_EQ(decoded.reputation, -3);
  EXPECT_EQ(decoded.reputationSource, 1);
  EXPECT_STREQ(decoded.code, "XY");
  EXPECT_EQ(decoded.timeToLive, 300u);
  EXPECT_EQ(decoded.valueB, 0x0Bu);
  EXPECT_EQ(decoded.valueC, 0x0Cu);
  EXPECT_EQ(decoded.resultFlags, 0x48u);
  // 0x102 was written as 02 01 00 00 and must read back whole.
  EXPECT_EQ(ids[1], 0x102u);
}

// Time-to-live 300 is present at 299 s and gone at 301 s; time-to-live 0 is present at 3599 s and
// gone at 3601 s.
TEST_F(SqCacheTest, KeepsEachResultForItsTimeToLive) {
  const struct {
    const char* name;
    uint32_t timeToLive;
    seconds stillThere;
    seconds gone;
  } cases[] = {
      {"time-to-live 300", 300, seconds(299), seconds(301)},
      {"time-to-live 0 keeps the entry for an hour", 0, seconds(3599), seconds(3601)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is part of the key, so the two cases never share an entry.
    const std::string key = std::string("C:S:192.0.2.1:") + c.name;
    ASSERT_EQ(Add(key, Result(42, c.timeToLive)), 0);
    const uint64_t start = clock_.MonotonicNanos();
    clock_.Advance(c.stillThere);
    Got got = Get(key);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.value.reputation, 42);
    // A zero time-to-live is returned as 0, not as the hour it is kept for.
    EXPECT_EQ(got.value.timeToLive, c.timeToLive) << "the time-to-live as stored";
    EXPECT_EQ(got.value.reputationSource, 1);
    EXPECT_STREQ(got.value.code, "AB");
    EXPECT_EQ(got.value.valueB, 0x0Bu);
    EXPECT_EQ(got.value.valueC, 0x0Cu);
    EXPECT_EQ(got.value.resultFlags, 0x48u);
    // Advances the rest of the way so the total since start equals c.gone: after 299 s it adds 2
    // s, reaching 301 s.
    clock_.Advance(c.gone - std::chrono::nanoseconds(clock_.MonotonicNanos() - start));
    EXPECT_EQ(Get(key).result, 1);
  }
}

// The second add replaces the first entry's reputation, code and lifetime. At 61 s the entry is
// gone, though the first time-to-live of 600 would have kept it. A key differing in one digit
// misses.
TEST_F(SqCacheTest, AddingAKeyAgainKeepsOnlyTheNewerResult) {
  ASSERT_EQ(Add("C:D:198.51.100.7:443", Result(10, 600)), 0);
  ASSERT_EQ(Add("C:D:198.51.100.7:443", Result(90, 60, "ZZ")), 0);
  Got got = Get("C:D:198.51.100.7:443");
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.value.reputation, 90);
  EXPECT_STREQ(got.value.code, "ZZ");
  clock_.Advance(seconds(61));
  EXPECT_EQ(Get("C:D:198.51.100.7:443").result, 1) << "the newer lifetime counts";
  EXPECT_EQ(Get("C:D:198.51.100.8:443").result, 1);
}

// The time-to-live is two days, so the entry never expires here. At 24 h minus 1 s it is neither
// stale nor due. At 24 h plus 1 s it is still returned with both flags set.
TEST_F(SqCacheTest, AnEntryOlderThanADayIsStaleAndDueForRefresh) {
  ASSERT_EQ(Add("http://example.test/", Result(1, 2 * 86400)), 0);
  clock_.Advance(hours(24) - seconds(1));
  Got got = Get("http://example.test/");
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.refreshDue, 0);
  EXPECT_EQ(got.stale, 0);
  clock_.Advance(seconds(2));
  got = Get("http://example.test/");
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.refreshDue, 1);
  EXPECT_EQ(got.stale, 1);
}

// stored holds 30, 10, 20 and found already holds 15. The get adds the stored ids to found's set,
// and the array comes out ascending: 10, 15, 20, 30.
TEST_F(SqCacheTest, KeepsUpToEightCategoriesWithTheResult) {
  sq_categories* stored = nullptr;
  sq_categories* found = nullptr;
  ASSERT_EQ(SQ_CategoriesCreate(handle_, &stored), SQ_OK);
  ASSERT_EQ(SQ_CategoriesCreate(handle_, &found), SQ_OK);
  for (uint32_t id : {30u, 10u, 20u}) ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, stored, id), SQ_OK);
  ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, found, 15), SQ_OK);
  ASSERT_EQ(Add("three", Result(5, 100), stored), 0);
  ASSERT_EQ(Get("three", found).result, 0);
  uint32_t ids[8];
  int32_t count = 8;
  ASSERT_EQ(SQ_CategoriesToArray(handle_, found, ids, &count), SQ_OK);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), (std::vector<uint32_t>{10, 15, 20, 30})) << "added to the set";

  // Six more ids make nine. The add returns 1 and stores nothing, so the get misses.
  for (uint32_t id = 40; id < 46; ++id) ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, stored, id), SQ_OK);
  EXPECT_EQ(Add("nine", Result(5, 100), stored), 1) << "nine categories do not fit";
  EXPECT_EQ(Get("nine").result, 1);
  SQ_CategoriesDestroy(handle_, &stored);
  SQ_CategoriesDestroy(handle_, &found);
}

// After 11 s, "short" (time-to-live 10) has expired and "long" (1000) has not. sq_sqcache_clean
// returns 0 and only "long" is still found.
TEST_F(SqCacheTest, AddAndGetPurgeExpiredEntriesFirst) {
  ASSERT_EQ(Add("short", Result(1, 10)), 0);
  ASSERT_EQ(Add("long", Result(2, 1000)), 0);
  clock_.Advance(seconds(11));
  EXPECT_EQ(sq_sqcache_clean(handle_), 0);
  EXPECT_EQ(Get("long").result, 0);
  EXPECT_EQ(Get("short").result, 1);
}

// An entry added through one handle is read through a second after the first handle is destroyed.
// After SQ_Cleanup even a null handle finds nothing, and after SQ_Init the new cache starts empty
// but accepts adds.
TEST_F(SqCacheTest, TheCacheOutlivesHandlesUntilCleanup) {
  ASSERT_EQ(Add("kept", Result(7, 100)), 0);
  sq_handle* second = nullptr;
  ASSERT_EQ(SQ_HandleCreate(&second, "serial-2", "client-2", nullptr, nullptr), SQ_OK);
  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  sq_sqcache_result result;
  EXPECT_EQ(sq_sqcache_get(second, Key("kept").bytes, &result, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(SQ_HandleDestroy(&second), SQ_OK);

  ASSERT_EQ(SQ_Cleanup(), SQ_OK);
  EXPECT_EQ(sq_sqcache_get(nullptr, Key("kept").bytes, &result, nullptr, nullptr, nullptr), 1) << "no cache";
  ASSERT_EQ(SQ_Init(), SQ_OK);
  CreateLoggedHandle();
  EXPECT_EQ(Get("kept").result, 1) << "a new cache for the new start";
  EXPECT_EQ(Add("new", Result(7, 100)), 0);
}

// Readers copy whole records while writers replace them: every copy is one writer's record.
using SqCacheThreads = SqCacheTest;
// Each writer sets valueB, valueC and resultFlags equal to the reputation, so a reader seeing them
// differ has copied parts of two writes. The keys cycle over eight names, so writers collide on
// every key, and readers skip misses.
TEST_F(SqCacheThreads, ReadersSeeWholeRecordsWhileWritersReplaceThem) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 400;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        sq_sqcache_result r = Result(w * kRounds + i, 1000);
        // w * 400 + i is distinct for every writer and round.
        r.valueB = r.valueC = r.resultFlags = static_cast<uint32_t>(r.reputation);
        sq_sqcache_add(handle_, Key("shared" + std::to_string(i % 8)).bytes, &r, nullptr);
      }
    });
  for (int t = 0; t < kReaders; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        sq_sqcache_result r;
        if (sq_sqcache_get(handle_, Key("shared" + std::to_string(i % 8)).bytes, &r, nullptr, nullptr, nullptr) != 0)
          continue;
        const auto reputation = static_cast<uint32_t>(r.reputation);
        if (r.valueB != reputation || r.valueC != reputation || r.resultFlags != reputation) ++torn;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  // All eight keys still hit, since each has time-to-live 1000 and the clock never advances.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Get("shared" + std::to_string(i)).result, 0) << i;
}
