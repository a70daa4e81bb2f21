// The result cache's 84-byte record, little-endian:
//   0 magic 0x4E43454D | 4 key (16) | 20 reserved 0 | 24 reputation | 28 reputation source (1)
//   | 29 code (3) | 32 time-to-live | 36 value B | 40 value C | 44 result flags
//   | 48 category count (0 to 8) | 52 category ids (8 x 4)
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/rating/sq_sqcache.h"

namespace sqsdk {

inline constexpr std::size_t kSqCacheRecordSize = 84;
inline constexpr std::uint32_t kSqCacheRecordMagic = 0x4E43454D;
inline constexpr std::size_t kSqCacheRecordKey = 4;
inline constexpr std::int32_t kSqCacheMaxCategories = 8;

void EncodeSqCacheRecord(unsigned char* record, const unsigned char* key, const sq_sqcache_result& result,
                         const std::uint32_t* categories, std::int32_t categoryCount);
// The result fields; the stored categories (at most 8) go to `categories`, their number is
// returned.
std::int32_t DecodeSqCacheRecord(const unsigned char* record, sq_sqcache_result& result, std::uint32_t* categories);

}  // namespace sqsdk
