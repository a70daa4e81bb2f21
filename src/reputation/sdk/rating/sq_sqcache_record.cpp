/*
 * Writes and reads the result cache's fixed 84-byte record, with every 32-bit field stored
 * little-endian at fixed offsets, so records can be copied and compared as plain bytes. Encoding
 * zeroes the whole record first, so unused category slots and the bytes after the code stay zero.
 * Decoding reads back the result fields and at most eight category ids.
 */
#include "reputation/sdk/rating/sq_sqcache_record.h"

#include <algorithm>
#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"

namespace sqsdk {
namespace {

// The key fills offsets 4 to 19, so the reserved word starts at 20.
constexpr std::size_t kReserved = 20;
constexpr std::size_t kReputation = 24;
constexpr std::size_t kReputationSource = 28;
constexpr std::size_t kCode = 29;
constexpr std::size_t kTimeToLive = 32;
constexpr std::size_t kValueB = 36;
constexpr std::size_t kValueC = 40;
constexpr std::size_t kResultFlags = 44;
constexpr std::size_t kCategoryCount = 48;
constexpr std::size_t kCategories = 52;

}  // namespace

void EncodeSqCacheRecord(unsigned char* record, const unsigned char* key, const sq_sqcache_result& result,
                         const std::uint32_t* categories, std::int32_t categoryCount) {
  using drel::StoreLe32;
  // Zeroing first means that stale bytes never survive into unused slots.
  std::memset(record, 0, kSqCacheRecordSize);
  StoreLe32(record, kSqCacheRecordMagic);
  std::memcpy(record + kSqCacheRecordKey, key, kSqCacheKeySize);
  StoreLe32(record + kReserved, 0);
  // The signed reputation is stored as its bit pattern and cast back on decode, so -5 round-trips
  // through 0xFFFFFFFB to -5.
  StoreLe32(record + kReputation, static_cast<std::uint32_t>(result.reputation));
  record[kReputationSource] = result.reputationSource;
  // The code takes three bytes, 29 to 31 including its terminator, which ends just where the
  // time-to-live begins at 32.
  std::memcpy(record + kCode, result.code, sizeof result.code);
  StoreLe32(record + kTimeToLive, result.timeToLive);
  StoreLe32(record + kValueB, result.valueB);
  StoreLe32(record + kValueC, result.valueC);
  StoreLe32(record + kResultFlags, result.resultFlags);
  // For example, -1 becomes 0 and 12 becomes 8. Eight ids end at 52 + 4 * 8 = 84, the record's
  // size.
  const std::int32_t count = std::clamp(categoryCount, 0, kSqCacheMaxCategories);
  StoreLe32(record + kCategoryCount, static_cast<std::uint32_t>(count));
  for (std::int32_t i = 0; i < count; ++i) StoreLe32(record + kCategories + 4 * i, categories[i]);
}

std::int32_t DecodeSqCacheRecord(const unsigned char* record, sq_sqcache_result& result, std::uint32_t* categories) {
  using drel::LoadLe32;
  result.reputation = static_cast<std::int32_t>(LoadLe32(record + kReputation));
  result.reputationSource = record[kReputationSource];
  std::memcpy(result.code, record + kCode, sizeof result.code);
  result.timeToLive = LoadLe32(record + kTimeToLive);
  result.valueB = LoadLe32(record + kValueB);
  result.valueC = LoadLe32(record + kValueC);
  result.resultFlags = LoadLe32(record + kResultFlags);
  // The clamp keeps a count field above 8 from writing past the caller's 8-slot array.
  const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(LoadLe32(record + kCategoryCount), kSqCacheMaxCategories));
  for (std::int32_t i = 0; i < count; ++i) categories[i] = LoadLe32(record + kCategories + 4 * i);
  return count;
}

}  // namespace sqsdk
