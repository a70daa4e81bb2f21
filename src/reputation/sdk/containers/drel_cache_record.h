// The generic cache's records and the entry operations its public calls and its file share.
// Every function here runs with the cache's lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "reputation/sdk/containers/drel_cache.h"
#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/containers/drel_tree.h"

namespace drel {

inline constexpr std::uint32_t kCacheMagic = 0x43415348;       // "CASH"
inline constexpr std::uint32_t kCacheDeadMagic = 0xBCBEACB7;
inline constexpr std::uint32_t kCacheEntryMagic = 0x43534845;  // "CSHE"
inline constexpr std::uint32_t kCacheEntryDeadMagic = 0xBCACB7BA;
inline constexpr std::uint32_t kCacheNoLimit = 0xFFFFFFFF;
// Refresh intervals double up to one hour.
inline constexpr std::int64_t kCacheMaxRefreshInterval = 3600000000;

}  // namespace drel

// One entry; its instants are counter readings.
struct Drel_CacheEntry {
  std::uint32_t magic = drel::kCacheEntryMagic;
  std::int64_t added = 0;
  std::int64_t expiry = 0;  // unique within the cache
  std::int64_t refresh = 0;
  std::int64_t update = 0;
  std::int32_t stale = 0;
  void* data = nullptr;
  Drel_Cache* owner = nullptr;
  std::uint32_t hits = 0;
  std::int64_t refreshInterval = 0;  // microseconds
};

struct Drel_Cache {
  Drel_Cache() = default;
  Drel_Cache(const Drel_Cache&) = delete;
  Drel_Cache& operator=(const Drel_Cache&) = delete;
  ~Drel_Cache() {
    if (keys != nullptr) Drel_TreeDestroy(keys, nullptr);
    if (expiries != nullptr) Drel_TreeDestroy(expiries, nullptr);
  }

  std::uint32_t magic = drel::kCacheMagic;
  Drel_Tree* keys = nullptr;      // entries by the compare callback on their data
  Drel_Tree* expiries = nullptr;  // the same entries by expiry time
  drel::OwnedMutex lock;
  Drel_CacheCompareFunc compare = nullptr;
  Drel_CacheFreeFunc freeData = nullptr;
  std::int64_t defaultLifetime = 0;  // microseconds
  std::int64_t refreshInterval = 0;  // microseconds, the first interval of a new entry
  std::uint32_t maxEntries = drel::kCacheNoLimit;
  std::uint32_t hits = 0;
  std::uint32_t misses = 0;
  std::uint32_t highWater = 0;
};

namespace drel {

// A cache that was made and not yet destroyed (the magic is cleared on destruction).
inline bool ValidCache(const Drel_Cache* cache) { return cache != nullptr && cache->magic == kCacheMagic; }

// What a removal reports; each output may be null.
struct CacheAges {
  std::int64_t* sinceAdded = nullptr;
  std::int64_t* untilExpiry = nullptr;
  std::int64_t* sinceUpdate = nullptr;
  std::uint32_t* hits = nullptr;
};

// The entry whose data compares equal to the key, or null.
Drel_CacheEntry* FindCacheEntry(Drel_Cache& cache, const void* key);

// Links the entry into both trees (moving its expiry time 1,000 microseconds later while that
// time is taken, at most 20 times), evicts above the limit and raises the high-water mark.
// False when it could not be linked: the entry is then the caller's again.
bool InsertCacheEntry(Drel_Cache& cache, Drel_CacheEntry* entry);

// Unlinks the entry, reports its ages, frees its block and returns its data.
void* RemoveCacheEntry(Drel_Cache& cache, Drel_CacheEntry* entry, const CacheAges& ages);

// Removes the entries whose expiry time lies before `now`; returns how many.
std::int32_t PurgeExpiredCacheEntries(Drel_Cache& cache, std::int64_t now);

// Discards the entries that expire first until the count is within the limit; how many.
std::int32_t EvictCacheEntriesAboveLimit(Drel_Cache& cache);

// Discards every entry, in key order.
void DiscardAllCacheEntries(Drel_Cache& cache);

// When an add last purged the expired entries of a cache: one time for the process, a counter
// reading (0 before the first purge).
std::atomic<std::int64_t>& CacheLastAddPurge();

}  // namespace drel
