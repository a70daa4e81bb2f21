/*
 * Implements the entry operations behind the cache calls and the file code: finding by key,
 * linking into both trees, unlinking with age reports, purging, eviction and clearing. Entries are
 * heap blocks owned by the trees once linked. RemoveCacheEntry is the single path that unlinks and
 * frees them, and Discard adds the free callback on the data.
 */
#include <cstdint>
#include <cstdio>
#include <memory>

#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/base/drel_counter.h"

namespace drel {
namespace {

// The expiries tree refuses a second entry with the same time, so insertion retries at later
// times. Three adds at reading T get expiries T, T+1000 and T+2000.
constexpr int kExpiryRefusals = 20;
constexpr std::int64_t kExpiryStep = 1000;  // microseconds

// Lookup and removal in the keys tree pass an entry's address in the key slot, which KeyOrder then
// reads as an entry.
std::int64_t AsTreeKey(const void* pointer) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pointer)); }

void Report(const Drel_CacheEntry& entry, const CacheAges& ages) {
  // When no age is asked for, the counter is not read at all. `untilExpiry` comes out negative for
  // an entry that has already expired.
  if (ages.sinceAdded == nullptr && ages.untilExpiry == nullptr && ages.sinceUpdate == nullptr && ages.hits == nullptr)
    return;
  const std::int64_t now = Drel_CounterNow();
  if (ages.sinceAdded != nullptr) *ages.sinceAdded = Drel_CounterDiffMicros(now, entry.added);
  if (ages.untilExpiry != nullptr) *ages.untilExpiry = Drel_CounterDiffMicros(entry.expiry, now);
  if (ages.sinceUpdate != nullptr) *ages.sinceUpdate = Drel_CounterDiffMicros(now, entry.update);
  if (ages.hits != nullptr) *ages.hits = entry.hits;
}

void Discard(Drel_Cache& cache, Drel_CacheEntry* entry) {
  void* data = RemoveCacheEntry(cache, entry, {});
  if (cache.freeData != nullptr) cache.freeData(data);
}

Drel_CacheEntry* FirstToExpire(Drel_Cache& cache) {
  void* entry = nullptr;
  return Drel_TreeFirst(cache.expiries, nullptr, &entry) == 1 ? static_cast<Drel_CacheEntry*>(entry) : nullptr;
}

}  // namespace

Drel_CacheEntry* FindCacheEntry(Drel_Cache& cache, const void* key) {
  // The probe lives on the stack only for the duration of the lookup. Its data is the caller's
  // key, so the key is always the comparison's first argument.
  Drel_CacheEntry probe;
  probe.data = const_cast<void*>(key);
  probe.owner = &cache;
  void* found = nullptr;
  return Drel_TreeFind(cache.keys, AsTreeKey(&probe), &found) == 1 ? static_cast<Drel_CacheEntry*>(found) : nullptr;
}

bool InsertCacheEntry(Drel_Cache& cache, Drel_CacheEntry* entry) {
  for (int refusals = 0; Drel_TreeInsert(cache.expiries, entry->expiry, entry) != 1;) {
    if (++refusals == kExpiryRefusals) return false;
    Drel_CounterAddMicros(&entry->expiry, kExpiryStep);
  }
  // If the keys tree refuses the entry, the expiry link is undone so that neither tree keeps it.
  if (Drel_TreeInsert(cache.keys, 0, entry) != 1) {
    Drel_TreeRemove(cache.expiries, entry->expiry, nullptr);
    return false;
  }
  // The eviction can discard the entry just linked when it expires first, and true is still
  // returned. The high-water mark is taken after eviction, so it never exceeds the limit.
  EvictCacheEntriesAboveLimit(cache);
  const auto count = static_cast<std::uint32_t>(Drel_TreeCount(cache.keys));
  if (count > cache.highWater) cache.highWater = count;
  return true;
}

void* RemoveCacheEntry(Drel_Cache& cache, Drel_CacheEntry* entry, const CacheAges& ages) {
  // The return value is read before `owned` frees the entry.
  std::unique_ptr<Drel_CacheEntry> owned(entry);
  Drel_TreeRemove(cache.keys, AsTreeKey(entry), nullptr);
  if (Drel_TreeRemove(cache.expiries, entry->expiry, nullptr) != 1)
    std::fputs("Failed to remove by_time cache entry cache trees are probably in an unstable state.\n", stderr);
  Report(*entry, ages);
  entry->magic = kCacheEntryDeadMagic;
  return entry->data;
}

std::int32_t PurgeExpiredCacheEntries(Drel_Cache& cache, std::int64_t now) {
  std::int32_t removed = 0;
  // The first entry is looked up again after each discard, because the discard changed the tree.
  for (Drel_CacheEntry* first = FirstToExpire(cache); first != nullptr && first->expiry < now;
       first = FirstToExpire(cache)) {
    Discard(cache, first);
    ++removed;
  }
  return removed;
}

std::int32_t EvictCacheEntriesAboveLimit(Drel_Cache& cache) {
  std::int32_t evicted = 0;
  while (cache.maxEntries != kCacheNoLimit && static_cast<std::uint32_t>(Drel_TreeCount(cache.keys)) > cache.maxEntries) {
    Drel_CacheEntry* first = FirstToExpire(cache);
    // An empty expiries tree ends the loop even if the key count still reads above the limit.
    if (first == nullptr) break;
    Discard(cache, first);
    ++evicted;
  }
  return evicted;
}

void DiscardAllCacheEntries(Drel_Cache& cache) {
  void* entry = nullptr;
  while (Drel_TreeFirst(cache.keys, nullptr, &entry) == 1) Discard(cache, static_cast<Drel_CacheEntry*>(entry));
}

std::atomic<std::int64_t>& CacheLastAddPurge() {
  // Function-local static: initialised once and shared by every cache in the process.
  static std::atomic<std::int64_t> lastPurge{0};
  return lastPurge;
}

}  // namespace drel
