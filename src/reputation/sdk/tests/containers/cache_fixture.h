// A generic cache on a fake clock, holding small items keyed by text, with a free callback
// that records which items the cache discarded.
#pragma once

#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "reputation/sdk/containers/drel_cache.h"
#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/base/drel_counter.h"

namespace cachetest {

using std::chrono::seconds;

constexpr std::int64_t kSecond = 1000000;  // microseconds

using Strings = std::vector<std::string>;

// The key text comes first, so that a key and an item compare alike.
struct Item {
  char key[16];
  int value;
};

inline int CompareKeys(const void* probe, const void* data) {
  return std::strcmp(static_cast<const char*>(probe), static_cast<const Item*>(data)->key);
}

inline std::vector<std::string>& Freed() {
  static std::vector<std::string> freed;
  return freed;
}

inline void RecordFree(void* data) { Freed().push_back(static_cast<Item*>(data)->key); }

struct Found {
  int hit = 0;
  int stale = -1;
  int refreshDue = -1;
  int value = -1;
};

// Public throughout, so that tables of scenarios can drive it.
class CacheTest : public ::testing::Test {
 public:
  CacheTest() {
    plat::SetClock(&clock_);
    Freed().clear();
    // No add-time purge until a test moves the clock past 900 s.
    drel::CacheLastAddPurge().store(Drel_CounterNow());
  }
  ~CacheTest() override {
    if (cache_ != nullptr) Drel_CacheDestroy(cache_);
    plat::SetClock(nullptr);
  }

  void Create(std::int64_t defaultLifetime = 3600 * kSecond, std::int64_t refreshInterval = 60 * kSecond) {
    ASSERT_EQ(Drel_CacheCreate(&cache_, defaultLifetime, refreshInterval, CompareKeys, RecordFree), 1);
  }

  Item* NewItem(const std::string& key, int value = 0) {
    Item& item = items_.emplace_back();
    std::snprintf(item.key, sizeof item.key, "%s", key.c_str());
    item.value = value;
    return &item;
  }

  int Add(const std::string& key, std::int64_t lifetime, int value = 0) {
    return Drel_CacheAdd(cache_, NewItem(key, value), lifetime);
  }

  Found Lookup(const std::string& key) {
    Found found;
    Item copy{};
    found.hit = Drel_CacheLookupCopy(cache_, key.c_str(), &copy, sizeof copy, &found.stale, &found.refreshDue);
    if (found.hit == 1) found.value = copy.value;
    return found;
  }

  // Microseconds until the entry expires, as its removal reports it; -1 when absent.
  std::int64_t RemoveUntilExpiry(const std::string& key) {
    void* data = nullptr;
    std::int64_t untilExpiry = -1;
    if (Drel_CacheRemoveEntry(cache_, key.c_str(), &data, nullptr, &untilExpiry, nullptr, nullptr) != 1) return -1;
    return untilExpiry;
  }

  std::int32_t Count() { return Drel_TreeCount(cache_->keys); }

  ptxtest::FakeClock clock_;
  Drel_Cache* cache_ = nullptr;
  std::deque<Item> items_;  // the cache's data blocks; the free callback only records them
};

}  // namespace cachetest
