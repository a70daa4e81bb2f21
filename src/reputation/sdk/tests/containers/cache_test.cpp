/*
 * Runs a table of scenarios against a fresh cache on the fixture's fake clock. Before each
 * scenario BehavesAsEachScenarioSays destroys the previous cache, clears the free record and
 * restamps the add-time purge, so that no scenario sees another's state. Separate tests check
 * destroy order, how every call treats an invalid cache, and the hit, miss and high-water
 * counters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reputation/sdk/tests/containers/cache_fixture.h"

namespace {

using cachetest::CacheTest;
using cachetest::Freed;
using cachetest::kSecond;
using std::chrono::seconds;

using cachetest::Strings;

// name feeds SCOPED_TRACE, and run drives the fixture it is given.
struct Scenario {
  const char* name;
  std::function<void(CacheTest&)> run;
};

const Scenario kScenarios[] = {
    {"the same key twice: the second add fails and the first entry stays",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 100 * kSecond, 1), 1);
       // A duplicate add returns 0 and changes nothing: the first value, 1, and its 100 s expiry
       // stay.
       EXPECT_EQ(s.Add("k", 200 * kSecond, 2), 0);
       EXPECT_EQ(s.Lookup("k").value, 1);
       EXPECT_EQ(s.Count(), 1);
       EXPECT_EQ(s.RemoveUntilExpiry("k"), 100 * kSecond);
     }},
    {"two entries of one tick and lifetime expire 1,000 microseconds apart",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("a", 10 * kSecond), 1);
       ASSERT_EQ(s.Add("b", 10 * kSecond), 1);
       EXPECT_EQ(s.RemoveUntilExpiry("a"), 10 * kSecond);
       // Expiry times must be unique, so a second entry with the same expiry moves 1,000 us later.
       EXPECT_EQ(s.RemoveUntilExpiry("b"), 10 * kSecond + 1000);
     }},
    {"an expiry time taken 20 times over fails the add and leaves nothing behind",
     [](CacheTest& t) {
       auto& s = t;
       // Entry k_i lands at 10 s + i * 1000 us. The 21st collision is refused, and the expiry tree
       // stays at 20, with k19 at 10 s + 19,000 us.
       for (int i = 0; i < 20; ++i) ASSERT_EQ(s.Add("k" + std::to_string(i), 10 * kSecond), 1) << i;
       EXPECT_EQ(s.Add("late", 10 * kSecond), 0);
       EXPECT_EQ(s.Count(), 20);
       EXPECT_EQ(s.Lookup("late").hit, 0);
       EXPECT_EQ(Drel_TreeCount(s.cache_->expiries), 20);
       EXPECT_EQ(s.RemoveUntilExpiry("k19"), 10 * kSecond + 19 * 1000);
     }},
    {"over the limit, the entry that expires first goes, even the one just added",
     [](CacheTest& t) {
       auto& s = t;
       // The cache is still empty, so setting the limit removes nothing and returns 0.
       EXPECT_EQ(Drel_CacheSetMaxEntries(s.cache_, 2), 0);
       ASSERT_EQ(s.Add("ten", 10 * kSecond), 1);
       ASSERT_EQ(s.Add("twenty", 20 * kSecond), 1);
       // With ten and twenty already stored, five expires earliest, so it is the one evicted even
       // though the add succeeds. Adding thirty later evicts ten.
       EXPECT_EQ(s.Add("five", 5 * kSecond), 1) << "stored, then evicted at once";
       EXPECT_EQ(Freed(), Strings{"five"});
       EXPECT_EQ(s.Add("thirty", 30 * kSecond), 1);
       EXPECT_EQ(Freed(), (Strings{"five", "ten"}));
       EXPECT_EQ(s.Lookup("twenty").hit, 1);
       EXPECT_EQ(s.Lookup("thirty").hit, 1);
     }},
    {"a refresh is due once its time passed; the interval doubles from the old refresh time",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 3600 * kSecond), 1);
       cachetest::Found f = s.Lookup("k");
       EXPECT_EQ(f.refreshDue, 0);
       EXPECT_EQ(f.stale, 0);
       // With the default 60 s interval, a lookup at 61 s reports the refresh once and marks the
       // entry stale.
       s.clock_.Advance(seconds(61));
       f = s.Lookup("k");
       EXPECT_EQ(f.refreshDue, 1);
       EXPECT_EQ(f.stale, 1);
       f = s.Lookup("k");
       EXPECT_EQ(f.refreshDue, 0) << "the next refresh is 180 s after the add";
       EXPECT_EQ(f.stale, 1) << "stale stays";
       s.clock_.Advance(seconds(118));  // 179 s after the add
       EXPECT_EQ(s.Lookup("k").refreshDue, 0);
       s.clock_.Advance(seconds(2));  // 181 s
       EXPECT_EQ(s.Lookup("k").refreshDue, 1);
     }},
    {"repeated refresh reports stop doubling at 3,600 s",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 100000 * kSecond), 1);
       // At 16,000 s every refresh is overdue, so each lookup reports one. The interval doubles
       // from 60 s and is capped at 3,600 s.
       s.clock_.Advance(seconds(16000));
       std::vector<std::int64_t> intervals;
       for (int i = 0; i < 8; ++i) {
         ASSERT_EQ(s.Lookup("k").refreshDue, 1) << i;
         // The interval is read straight from the entry after each report.
         intervals.push_back(drel::FindCacheEntry(*s.cache_, "k")->refreshInterval / kSecond);
       }
       EXPECT_EQ(intervals, (std::vector<std::int64_t>{120, 240, 480, 960, 1920, 3600, 3600, 3600}));
       // 60 + 120 + ... + 1920 + 3 x 3600 = 14,580 s after the add: the next is 18,180 s.
       EXPECT_EQ(s.Lookup("k").refreshDue, 1);
       EXPECT_EQ(s.Lookup("k").refreshDue, 0);
     }},
    {"an expired entry is found until a purge removes it",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 10 * kSecond, 7), 1);
       s.clock_.Advance(seconds(11));
       // The lookup does not check expiry, so it still returns value 7 eleven seconds after a 10 s
       // lifetime.
       EXPECT_EQ(s.Lookup("k").value, 7);
       void* data = nullptr;
       EXPECT_EQ(Drel_CachePopExpired(s.cache_, &data, nullptr, nullptr, nullptr, nullptr), 1);
       EXPECT_STREQ(static_cast<cachetest::Item*>(data)->key, "k");
       EXPECT_EQ(s.Lookup("k").hit, 0);
       // Popping hands the data back to the caller instead of passing it to the free callback.
       EXPECT_TRUE(Freed().empty()) << "a popped entry's data goes to the caller";
     }},
    {"popping when the first entry expires in the future removes nothing",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 10 * kSecond), 1);
       // At exactly 10 s the expiry equals the current time, and an entry that does not yet lie in
       // the past is not popped.
       s.clock_.Advance(seconds(10));
       void* data = nullptr;
       EXPECT_EQ(Drel_CachePopExpired(s.cache_, &data, nullptr, nullptr, nullptr, nullptr), 0);
       EXPECT_EQ(data, nullptr);
       EXPECT_EQ(s.Count(), 1);
     }},
    {"no limit removes nothing; a limit of 0 discards every entry",
     [](CacheTest& t) {
       auto& s = t;
       for (const char* key : {"a", "b", "c"}) ASSERT_EQ(s.Add(key, 100 * kSecond), 1);
       // -1 sets no limit and removes nothing. The return value is the number of entries removed,
       // so a limit of 0 returns 3.
       EXPECT_EQ(Drel_CacheSetMaxEntries(s.cache_, -1), 0);
       EXPECT_EQ(s.Count(), 3);
       EXPECT_EQ(Drel_CacheSetMaxEntries(s.cache_, 0), 3);
       EXPECT_EQ(s.Count(), 0);
       EXPECT_EQ(Freed().size(), 3u);
     }},
    {"a lower limit counts the purged expired entries and the evicted ones",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("old", 5 * kSecond), 1);
       ASSERT_EQ(s.Add("a", 100 * kSecond), 1);
       ASSERT_EQ(s.Add("b", 200 * kSecond), 1);
       ASSERT_EQ(s.Add("c", 300 * kSecond), 1);
       s.clock_.Advance(seconds(6));
       // The expired old entry is purged first, then a and b go by earliest expiry until one entry
       // is left: 3 removed in all.
       EXPECT_EQ(Drel_CacheSetMaxEntries(s.cache_, 1), 3);
       EXPECT_EQ(Freed(), (Strings{"old", "a", "b"}));
     }},
    {"an add more than 900 s after the last add-time purge purges the expired entries",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("short", 10 * kSecond), 1);
       ASSERT_EQ(s.Add("long", 10000 * kSecond), 1);
       s.clock_.Advance(seconds(900));
       ASSERT_EQ(s.Add("x", 10000 * kSecond), 1);
       // The fixture stamped the last purge at the start, so at exactly 900 s the add does not
       // purge. One second later it purges short, leaving long, x and y.
       EXPECT_TRUE(Freed().empty()) << "900 s is not more than 900 s";
       s.clock_.Advance(seconds(1));
       ASSERT_EQ(s.Add("y", 10000 * kSecond), 1);
       EXPECT_EQ(Freed(), Strings{"short"});
       EXPECT_EQ(s.Count(), 3);
     }},
    {"a removal hands the data back with the entry's ages and hits",
     [](CacheTest& t) {
       auto& s = t;
       ASSERT_EQ(s.Add("k", 100 * kSecond, 5), 1);
       s.clock_.Advance(seconds(30));
       s.Lookup("k");
       s.Lookup("k");
       void* data = nullptr;
       std::int64_t sinceAdded = 0, untilExpiry = 0, sinceUpdate = 0;
       std::uint32_t hits = 0;
       ASSERT_EQ(Drel_CacheRemoveEntry(s.cache_, "k", &data, &sinceAdded, &untilExpiry, &sinceUpdate, &hits), 1);
       EXPECT_EQ(static_cast<cachetest::Item*>(data)->value, 5);
       EXPECT_EQ(sinceAdded, 30 * kSecond);
       EXPECT_EQ(untilExpiry, 70 * kSecond);
       // The lookups counted 2 hits but did not change the update time, so it is still 30 s ago,
       // the same as the add.
       EXPECT_EQ(sinceUpdate, 30 * kSecond);
       EXPECT_EQ(hits, 2u);
       // A second removal finds nothing and returns 0.
       EXPECT_EQ(Drel_CacheRemoveEntry(s.cache_, "k", &data, nullptr, nullptr, nullptr, nullptr), 0);
       EXPECT_TRUE(Freed().empty());
     }},
};

}  // namespace

TEST_F(CacheTest, BehavesAsEachScenarioSays) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    if (cache_ != nullptr) Drel_CacheDestroy(cache_);
    cache_ = nullptr;
    Freed().clear();
    // Restamping keeps the 900 s purge window measured from each scenario's own start.
    drel::CacheLastAddPurge().store(Drel_CounterNow());
    Create();
    scenario.run(*this);
  }
}

TEST_F(CacheTest, DestroyHandsEveryEntryToTheFreeCallbackInKeyOrder) {
  Create();
  // The lifetimes differ by character code, so the expiry order is m, c, x, a, unlike the key
  // order that destroy follows.
  for (const char* key : {"m", "c", "x", "a"}) ASSERT_EQ(Add(key, (100 + key[0]) * kSecond), 1);
  EXPECT_EQ(Drel_CacheDestroy(cache_), 1);
  cache_ = nullptr;
  EXPECT_EQ(Freed(), (Strings{"a", "c", "m", "x"}));
}

TEST_F(CacheTest, EveryCallRefusesAnInvalidCache) {
  Create();
  const std::uint32_t magic = cache_->magic;
  Drel_Cache* const invalid[] = {nullptr, cache_};
  cache_->magic = 0;
  for (Drel_Cache* cache : invalid) {
    cachetest::Item item{"k", 1};
    void* data = nullptr;
    EXPECT_EQ(Drel_CacheAdd(cache, &item, kSecond), 0);
    EXPECT_EQ(Drel_CacheLookupCopy(cache, "k", &item, sizeof item, nullptr, nullptr), 0);
    EXPECT_EQ(Drel_CacheRemoveEntry(cache, "k", &data, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Drel_CachePopExpired(cache, &data, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Drel_CacheSetMaxEntries(cache, 0), 0);
    EXPECT_EQ(Drel_CacheDestroy(cache), 0);
  }
  cache_->magic = magic;
  EXPECT_EQ(Drel_CacheLookupCopy(cache_, "k", nullptr, 0, nullptr, nullptr), 0) << "no buffer";
  Drel_Cache* none = nullptr;
  // Create fails without an output pointer or a compare function, and leaves none null.
  EXPECT_EQ(Drel_CacheCreate(nullptr, 0, 0, cachetest::CompareKeys, nullptr), 0);
  EXPECT_EQ(Drel_CacheCreate(&none, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CacheTest, CountsHitsMissesAndTheHighWaterMark) {
  Create();
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(Add(key, 100 * kSecond), 1);
  Lookup("a");
  Lookup("a");
  Lookup("nothing");
  // a, b and c share one tick and one lifetime, so b's expiry moved 1,000 us later.
  ASSERT_EQ(RemoveUntilExpiry("b"), 100 * kSecond + 1000);
  ASSERT_EQ(Add("d", 50 * kSecond), 1);
  EXPECT_EQ(cache_->hits, 2u);
  EXPECT_EQ(cache_->misses, 1u);
  // The high-water mark records the peak of 3. Adding d after removing b only brings the count
  // back to 3.
  EXPECT_EQ(cache_->highWater, 3u);
}
