// The process's result cache filled to its limit of 1,000,000 entries: hits of sq_sqcache_get
// on keys taken at random from the whole million (memory-bound: every lookup walks about 20
// levels of a tree far larger than the processor's caches) and from working sets of 1,000
// and 16 of them, one thread and eight; and adds of new keys, each of which evicts the entry that
// expires first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/rating/sq_sqcache.h"

namespace {

constexpr std::uint32_t kEntries = 1000000;
constexpr std::uint32_t kNewKeys = 2000000;  // for the adds, taken round and round

struct Key {
  unsigned char bytes[kSqCacheKeySize];
};

Key KeyOf(std::uint32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "C:S:10.%u.%u.%u:443", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  Key key;
  Drel_Md5String(text, key.bytes, sizeof key.bytes);
  return key;
}

sq_sqcache_result Result(std::uint32_t n) {
  sq_sqcache_result result;
  result.reputation = static_cast<std::int32_t>(n % 128);
  result.timeToLive = 86400;
  return result;
}

// A started SDK with one handle and a full cache, made once for every benchmark.
struct FullCache {
  FullCache() {
    SQ_Init();
    SQ_HandleCreate(&handle, "bench", "bench", nullptr, nullptr);
    keys.reserve(kEntries);
    for (std::uint32_t n = 0; n < kEntries; ++n) {
      keys.push_back(KeyOf(n));
      const sq_sqcache_result result = Result(n);
      sq_sqcache_add(handle, keys.back().bytes, &result, nullptr);
    }
  }
  sq_handle* handle = nullptr;
  std::vector<Key> keys;
};

const std::vector<Key>& NewKeys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> made;
    made.reserve(kNewKeys);
    for (std::uint32_t n = 0; n < kNewKeys; ++n) made.push_back(KeyOf(kEntries + n));
    return made;
  }();
  return keys;
}

FullCache& Cache() {
  static FullCache cache;
  return cache;
}

std::uint32_t NextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 16);
}

// Keys n x stride for n below kEntries / stride.
template <std::uint32_t stride>
void BM_SqCacheGetHit(benchmark::State& state) {
  FullCache& cache = Cache();
  std::uint64_t random = 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(state.thread_index()) * 7919;
  std::int64_t misses = 0;
  sq_sqcache_result result;
  for (auto _ : state) {
    const Key& key = cache.keys[NextRandom(random) % (kEntries / stride) * stride];
    int stale = 0, due = 0;
    misses += sq_sqcache_get(cache.handle, key.bytes, &result, nullptr, &stale, &due);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["misses"] = static_cast<double>(misses);
}
BENCHMARK(BM_SqCacheGetHit<1>)->Name("BM_SqCacheGetHit/all")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SqCacheGetHit<1000>)->Name("BM_SqCacheGetHit/working_set_1000")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SqCacheGetHit<62500>)->Name("BM_SqCacheGetHit/working_set_16")->Threads(1)->Threads(8)->UseRealTime();

void BM_SqCacheAdd(benchmark::State& state) {
  FullCache& cache = Cache();
  const std::vector<Key>& keys = NewKeys();
  static std::uint32_t next = 0;
  const sq_sqcache_result result = Result(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sq_sqcache_add(cache.handle, keys[next].bytes, &result, nullptr));
    next = (next + 1) % kNewKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqCacheAdd)->UseRealTime();

}  // namespace
