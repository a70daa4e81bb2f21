/*
 * Holds one process-wide Drel_Cache of encoded result records. It is created once under a
 * lifecycle mutex and published through an atomic pointer, so adds and lookups read it without
 * taking that mutex. Add and get each pop expired entries first, then encode or decode a
 * fixed-size record. The cache compares records only on their key bytes and frees them through
 * FreeRecord.
 */
#include "reputation/sdk/rating/sq_sqcache.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "reputation/sdk/containers/drel_cache.h"
#include "reputation/sdk/base/drel_time_units.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/rating/sq_sqcache_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// The lifetime used when a result's time-to-live is 0: one hour in microseconds.
constexpr std::int64_t kDefaultLifetime = 3600 * drel::kMicrosPerSecond;
constexpr std::int64_t kRefreshInterval = 86400 * drel::kMicrosPerSecond;
constexpr std::int32_t kMaxEntries = 1000000;

using Record = std::unique_ptr<unsigned char[]>;

struct ProcessCache {
  std::mutex lifecycle;  // creation and destruction
  // The release store in init pairs with the acquire load in Cache(), so a reader that sees a
  // non-null cache also sees its entry limit already set.
  std::atomic<Drel_Cache*> cache{nullptr};
};

ProcessCache& ProcessCacheState() {
  static ProcessCache state;
  return state;
}

Drel_Cache* Cache() { return ProcessCacheState().cache.load(std::memory_order_acquire); }

// Only the 16 key bytes at offset 4 are compared, so a Probe holding nothing but the key matches a
// full record.
int CompareKeys(const void* probe, const void* record) {
  return std::memcmp(static_cast<const unsigned char*>(probe) + kSqCacheRecordKey,
                     static_cast<const unsigned char*>(record) + kSqCacheRecordKey, kSqCacheKeySize);
}

// Adopting the bytes into a Record frees them exactly as a Record that is never handed to the
// cache is freed.
void FreeRecord(void* record) { Record owned(static_cast<unsigned char*>(record)); }

// A record that holds only the key, for finding and removing.
struct Probe {
  // Every byte outside the key stays zero; CompareKeys never reads those bytes.
  explicit Probe(const unsigned char* key) { std::memcpy(bytes + kSqCacheRecordKey, key, kSqCacheKeySize); }
  unsigned char bytes[kSqCacheRecordKey + kSqCacheKeySize] = {};
};

std::int64_t Lifetime(std::uint32_t timeToLive) {
  // For example, a time-to-live of 30 gives 30 * kMicrosPerSecond, and 0 gives the default hour.
  return timeToLive == 0 ? kDefaultLifetime : static_cast<std::int64_t>(timeToLive) * drel::kMicrosPerSecond;
}

}  // namespace

int sq_sqcache_init(sq_handle*) noexcept {
  auto& s = ProcessCacheState();
  std::lock_guard guard(s.lifecycle);
  // A later handle's init returns 0 and shares the existing cache.
  if (s.cache.load() != nullptr) return 0;
  Drel_Cache* cache = nullptr;
  if (Drel_CacheCreate(&cache, kDefaultLifetime, kRefreshInterval, CompareKeys, FreeRecord) != 1) return 1;
  Drel_CacheSetMaxEntries(cache, kMaxEntries);
  s.cache.store(cache, std::memory_order_release);
  return 0;
}

int sq_sqcache_cleanup() noexcept {
  auto& s = ProcessCacheState();
  std::lock_guard guard(s.lifecycle);
  // The pointer is nulled before the destroy, so later Cache() calls see no cache and adds and
  // gets return 1.
  Drel_Cache* cache = s.cache.exchange(nullptr);
  return cache == nullptr || Drel_CacheDestroy(cache) == 1 ? 0 : 1;
}

int sq_sqcache_clean(sq_handle*) noexcept {
  Drel_Cache* cache = Cache();
  void* record = nullptr;
  while (cache != nullptr && Drel_CachePopExpired(cache, &record, nullptr, nullptr, nullptr, nullptr) == 1)
    FreeRecord(record);
  return 0;
}

int sq_sqcache_add(sq_handle* handle, const unsigned char* key, const sq_sqcache_result* result,
                   const sq_categories* categories) noexcept {
  sq_sqcache_clean(handle);
  Drel_Cache* cache = Cache();
  if (cache == nullptr || key == nullptr || result == nullptr) return 1;
  Record record = drel::MakeBytesNoThrow(kSqCacheRecordSize);
  if (!record) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Unable to allocate memory for cache entry");
    return 1;
  }
  // count enters as the array's capacity (8) and comes back as the number of ids written.
  std::uint32_t ids[kSqCacheMaxCategories] = {};
  std::int32_t count = 0;
  if (categories != nullptr) {
    count = kSqCacheMaxCategories;
    // On a conversion failure the Record frees the unused bytes and nothing is stored.
    if (SQ_CategoriesToArray(handle, categories, ids, &count) != SQ_OK) return 1;
  }
  EncodeSqCacheRecord(record.get(), key, *result, ids, count);

  void* replaced = nullptr;
  // Removing any entry with the same key first keeps at most one record per key; the removed
  // record is freed here.
  if (Drel_CacheRemoveEntry(cache, Probe(key).bytes, &replaced, nullptr, nullptr, nullptr, nullptr) == 1)
    FreeRecord(replaced);
  // If the add fails, the Record still owns the bytes and frees them on return.
  if (Drel_CacheAdd(cache, record.get(), Lifetime(result->timeToLive)) != 1) return 1;
  record.release();  // the cache owns it now
  return 0;
}

int sq_sqcache_get(sq_handle* handle, const unsigned char* key, sq_sqcache_result* result, sq_categories* categories,
                   int* out_stale, int* out_refresh_due) noexcept {
  sq_sqcache_clean(handle);
  Drel_Cache* cache = Cache();
  if (cache == nullptr || key == nullptr || result == nullptr) return 1;
  unsigned char record[kSqCacheRecordSize];
  int stale = 0;
  int refreshDue = 0;
  // The record is copied into this local buffer, so no pointer into the cache outlives the call.
  if (Drel_CacheLookupCopy(cache, Probe(key).bytes, record, sizeof record, &stale, &refreshDue) != 1) return 1;
  if (out_stale != nullptr) *out_stale = stale;
  if (out_refresh_due != nullptr) *out_refresh_due = refreshDue;
  std::uint32_t ids[kSqCacheMaxCategories];
  const std::int32_t count = DecodeSqCacheRecord(record, *result, ids);
  // The stored categories are added to whatever `categories` already holds; nothing in it is
  // cleared.
  for (std::int32_t i = 0; categories != nullptr && i < count; ++i) SQ_CategoriesCategoryAdd(handle, categories, ids[i]);
  return 0;
}
