/*
 * Implements the C calls of the cache on top of two trees that hold the same entries, one ordered
 * by the caller's comparison and one by expiry time, with the entry helpers doing the linking and
 * unlinking. Each call checks the cache's magic, then takes the cache's lock for all tree work.
 * Entries age by counter readings: adds purge expired entries at most once per interval for the
 * whole process, lookups advance each entry's refresh schedule, and the size limit evicts the
 * entries that expire first.
 */
#include "reputation/sdk/containers/drel_cache.h"

#include <climits>
#include <cstring>
#include <memory>

#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/base/drel_counter.h"
#include "reputation/sdk/base/sdk_alloc.h"

using namespace drel;

namespace {

// An add purges the expired entries when the last such purge is longer ago than this.
constexpr std::int64_t kAddPurgeInterval = 900000000;

// Both sides are entries; the probe's owner holds the caller's comparison.
int KeyOrder(const void* probe, const void* node) {
  // The tree hands both operands through as entries, so a lookup must wrap its key in a probe
  // entry whose owner leads to the caller's comparison.
  const auto* a = static_cast<const Drel_CacheEntry*>(probe);
  const auto* b = static_cast<const Drel_CacheEntry*>(node);
  return a->owner->compare(a->data, b->data);
}

// Saturates at the one-hour cap: 1,000,000 becomes 2,000,000, while anything from 1,800,000,000 up
// becomes 3,600,000,000. The lower clamp keeps a very negative interval from overflowing.
std::int64_t Doubled(std::int64_t interval) {
  if (interval >= kCacheMaxRefreshInterval / 2) return kCacheMaxRefreshInterval;
  if (interval < INT64_MIN / 2) return INT64_MIN;
  return interval * 2;
}

// Reports a due refresh (and marks the entry stale) once `now` is past its refresh time; the
// next refresh time is the old one plus the doubled interval.
bool RefreshDue(Drel_CacheEntry& entry, std::int64_t now) {
  // A reading of -1 means the counter failed and reports no refresh. The next refresh time
  // advances from the old one, not from `now`: refresh 10 s, interval 5 s and now 12 s give
  // interval 10 s and the next refresh at 20 s.
  if (now == -1 || now <= entry.refresh) return false;
  entry.stale = 1;
  entry.refreshInterval = Doubled(entry.refreshInterval);
  Drel_CounterAddMicros(&entry.refresh, entry.refreshInterval);
  return true;
}

// The last-purge time is one value for the process, so an add to any cache can delay the next
// purge of another. 900,000,000 microseconds is 15 minutes. Relaxed order is enough because a lost
// update only causes one extra or one skipped purge.
void PurgeWhenDue(Drel_Cache& cache, std::int64_t now) {
  auto& lastPurge = CacheLastAddPurge();
  if (Drel_CounterDiffMicros(now, lastPurge.load(std::memory_order_relaxed)) <= kAddPurgeInterval) return;
  PurgeExpiredCacheEntries(cache, now);
  lastPurge.store(now, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

int Drel_CacheCreate(Drel_Cache** out_cache, int64_t default_lifetime, int64_t refresh_interval,
                     Drel_CacheCompareFunc compare, Drel_CacheFreeFunc free_data) noexcept {
  // On any failure below, the unique_ptr's destructor frees the cache and destroys whichever trees
  // were already made.
  if (out_cache == nullptr || compare == nullptr) return 0;
  auto cache = MakeNoThrow<Drel_Cache>();
  if (!cache || !cache->lock.created()) return 0;
  if (Drel_TreeCreate(&cache->keys) != 1 || Drel_TreeSetCompare(cache->keys, KeyOrder) != 1 ||
      Drel_TreeCreate(&cache->expiries) != 1)
    return 0;
  cache->compare = compare;
  cache->freeData = free_data;
  cache->defaultLifetime = default_lifetime;
  cache->refreshInterval = refresh_interval;
  *out_cache = cache.release();
  return 1;
}

int Drel_CacheDestroy(Drel_Cache* cache) noexcept {
  // The magic is cleared before the lock is taken, so later calls with this pointer fail
  // validation. `guard` is declared after `owned`, so the mutex is unlocked before the cache's
  // memory is freed.
  if (!ValidCache(cache)) return 0;
  std::unique_ptr<Drel_Cache> owned(cache);
  cache->magic = kCacheDeadMagic;
  MutexGuard guard(cache->lock);
  DiscardAllCacheEntries(*cache);
  Drel_TreeDestroy(cache->keys, nullptr);
  Drel_TreeDestroy(cache->expiries, nullptr);
  // Nulling the trees keeps the destructor from destroying them a second time.
  cache->keys = cache->expiries = nullptr;
  return 1;
}

int Drel_CacheAdd(Drel_Cache* cache, void* data, int64_t lifetime) noexcept {
  if (!ValidCache(cache)) return 0;
  // The entry is allocated before the lock is taken. On every early return it is freed, and the
  // caller keeps the data.
  auto entry = MakeNoThrow<Drel_CacheEntry>();
  if (!entry) return 0;
  entry->data = data;
  entry->owner = cache;
  MutexGuard guard(cache->lock);
  if (FindCacheEntry(*cache, data) != nullptr) return 0;
  const std::int64_t now = Drel_CounterNow();
  if (now == -1) return 0;
  entry->added = entry->update = entry->expiry = entry->refresh = now;
  // The expiry uses the `lifetime` argument. Expiry and first refresh both count from the same
  // reading.
  Drel_CounterAddMicros(&entry->expiry, lifetime);
  Drel_CounterAddMicros(&entry->refresh, cache->refreshInterval);
  entry->refreshInterval = cache->refreshInterval;
  // The purge runs before the insert, so it can never remove the entry being added.
  PurgeWhenDue(*cache, now);
  if (!InsertCacheEntry(*cache, entry.get())) return 0;
  // Insert may already have evicted this entry under the limit; the data then went to the free
  // callback, and 1 is still returned.
  entry.release();  // the trees hold it now
  return 1;
}

int Drel_CacheLookupCopy(Drel_Cache* cache, const void* key, void* out_buffer, size_t n, int* out_stale,
                         int* out_refresh_due) noexcept {
  if (!ValidCache(cache) || out_buffer == nullptr) return 0;
  MutexGuard guard(cache->lock);
  Drel_CacheEntry* entry = FindCacheEntry(*cache, key);
  if (entry == nullptr) {
    ++cache->misses;
    return 0;
  }
  ++cache->hits;
  ++entry->hits;
  // Each hit that finds a refresh due doubles the interval, so a caller polling the same key sees
  // the reports grow further apart.
  const bool refreshDue = RefreshDue(*entry, Drel_CounterNow());
  if (out_refresh_due != nullptr) *out_refresh_due = refreshDue ? 1 : 0;
  if (out_stale != nullptr) *out_stale = entry->stale;
  // The caller must keep `n` within the size of the stored block, because the copy is not checked
  // against it.
  std::memcpy(out_buffer, entry->data, n);
  return 1;
}

int Drel_CacheRemoveEntry(Drel_Cache* cache, const void* key, void** out_data, int64_t* out_since_added,
                          int64_t* out_until_expiry, int64_t* out_since_update, uint32_t* out_hits) noexcept {
  if (!ValidCache(cache)) return 0;
  MutexGuard guard(cache->lock);
  Drel_CacheEntry* entry = FindCacheEntry(*cache, key);
  if (entry == nullptr) return 0;
  // The data goes back to the caller without passing through the free callback.
  void* data = RemoveCacheEntry(*cache, entry, {out_since_added, out_until_expiry, out_since_update, out_hits});
  if (out_data != nullptr) *out_data = data;
  return 1;
}

int Drel_CachePopExpired(Drel_Cache* cache, void** out_data, int64_t* out_since_added, int64_t* out_until_expiry,
                         int64_t* out_since_update, uint32_t* out_hits) noexcept {
  if (!ValidCache(cache)) return 0;
  MutexGuard guard(cache->lock);
  const std::int64_t now = Drel_CounterNow();
  void* first = nullptr;
  if (now == -1 || Drel_TreeFirst(cache->expiries, nullptr, &first) != 1) return 0;
  auto* entry = static_cast<Drel_CacheEntry*>(first);
  // The earliest expiry decides the result. Removal needs an expiry strictly before `now`, the
  // same rule the purge uses.
  if (entry->expiry >= now) return 0;
  void* data = RemoveCacheEntry(*cache, entry, {out_since_added, out_until_expiry, out_since_update, out_hits});
  if (out_data != nullptr) *out_data = data;
  return 1;
}

int32_t Drel_CacheSetMaxEntries(Drel_Cache* cache, int32_t max_entries) noexcept {
  if (!ValidCache(cache)) return 0;
  MutexGuard guard(cache->lock);
  // The limit is stored even when the call returns early. -1 becomes 0xFFFFFFFF, which means no
  // limit, and other negative values become very large limits. Example: limit 3 with 5 entries,
  // one of them expired, purges 1, evicts 1 and returns 2.
  cache->maxEntries = static_cast<std::uint32_t>(max_entries);
  if (cache->maxEntries == kCacheNoLimit || cache->maxEntries >= static_cast<std::uint32_t>(Drel_TreeCount(cache->keys)))
    return 0;
  const std::int64_t now = Drel_CounterNow();
  if (now == -1) return 0;
  const std::int32_t purged = PurgeExpiredCacheEntries(*cache, now);
  return purged + EvictCacheEntriesAboveLimit(*cache);
}

}  // extern "C"
