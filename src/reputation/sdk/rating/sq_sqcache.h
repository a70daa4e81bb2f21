// The process-wide result cache: the cloud's answers kept under 16-byte MD5 keys (of the key
// texts the ratings form), each as one 84-byte record, for as long as their time-to-live. The
// first handle creates it; SQ_Cleanup destroys it. Lookups copy records out under the cache's
// lock: nobody holds a pointer into the cache.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/api/sq_sdk.h"

// What one record holds about a rated object: the single-object result fields of a rating.
struct sq_sqcache_result {
  std::int32_t reputation = 0;
  std::uint8_t reputationSource = 0;
  char code[3] = {};  // two characters and a terminator
  std::uint32_t timeToLive = 0;  // seconds; 0 stores the entry for the default hour
  std::uint32_t valueB = 0;
  std::uint32_t valueC = 0;
  std::uint32_t resultFlags = 0;
};

inline constexpr std::size_t kSqCacheKeySize = 16;

// The handle serves for traces (area 0x4000) and for the category calls.

// Creates the cache unless it exists; 0, or 1 when it cannot be created.
int sq_sqcache_init(sq_handle* handle) noexcept;
// Destroys the cache, every record with it; 0, or 1 when that failed.
int sq_sqcache_cleanup() noexcept;
// Removes every expired entry; 0.
int sq_sqcache_clean(sq_handle* handle) noexcept;
// Stores the result (and up to 8 categories) under the key, replacing an entry of the same
// key: 0, or 1 when nothing was stored.
int sq_sqcache_add(sq_handle* handle, const unsigned char* key, const sq_sqcache_result* result,
                   const sq_categories* categories) noexcept;
// On a hit fills the result, adds the stored categories to `categories` (when given), reports
// the stale and refresh-due flags (either may be null) and returns 0; 1 on a miss.
int sq_sqcache_get(sq_handle* handle, const unsigned char* key, sq_sqcache_result* result,
                   sq_categories* categories, int* out_stale, int* out_refresh_due) noexcept;

// The same with the single-object result fields of an attributes object (reputation,
// reputation-source flag, code, time-to-live, values B and C, result flags).
int sq_sqcache_add(sq_handle* handle, const unsigned char* key, const sq_attributes* attributes,
                   const sq_categories* categories) noexcept;
int sq_sqcache_get(sq_handle* handle, const unsigned char* key, sq_attributes* attributes, sq_categories* categories,
                   int* out_stale, int* out_refresh_due) noexcept;
