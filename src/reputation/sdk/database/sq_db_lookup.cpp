/*
 * Finds records in the loaded database's sorted, fixed-width sections by binary search on each
 * record's leading key bytes. Each public finder picks a record width and a compared length for
 * one shared template. The TLD check hashes the text with MD5 and searches the TLD section under
 * the read lock. The empty-list test reads the header flags and relies on the lock the caller
 * holds.
 */
#include "reputation/sdk/database/sq_db_lookup.h"

#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_key_compare.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/database/sq_database.h"

using namespace sqsdk;

namespace {

// Width is the stride between records, and Compared is how many leading bytes of each record are
// matched against the key. Bounds are 64-bit, so low + high cannot overflow and high may drop to
// first - 1. Example: first 0, end 4 searches indices 0 to 3 and probes index 1 first.
template <std::size_t Width, std::size_t Compared>
std::int32_t FindRecord(const unsigned char* base, std::int32_t first, std::int32_t end, const unsigned char* key) {
  if (base == nullptr || key == nullptr) return -1;
  std::int64_t low = first;
  std::int64_t high = static_cast<std::int64_t>(end) - 1;
  while (low <= high) {
    const std::int64_t mid = (low + high) / 2;
    const int c = drel::CompareKey<Compared>(key, base + static_cast<std::size_t>(mid) * Width);
    if (c == 0) return static_cast<std::int32_t>(mid);
    // A key above the probed record means the match can only lie in the upper half.
    if (c > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

}  // namespace

extern "C" {

std::int32_t sq_db_find_exception(const unsigned char* base, std::int32_t first, std::int32_t end,
                                  const unsigned char* key) noexcept {
  return FindRecord<kExceptionRecordSize, 12>(base, first, end, key);
}

std::int32_t sq_db_find_url(const unsigned char* base, std::int32_t first, std::int32_t end,
                            const unsigned char* key) noexcept {
  return FindRecord<kUrlRecordSize, 6>(base, first, end, key);
}

std::int32_t sq_db_find_search_site(const unsigned char* base, std::int32_t first, std::int32_t end,
                                    const unsigned char* key) noexcept {
  return FindRecord<kSearchSiteRecordSize, 12>(base, first, end, key);
}

std::int32_t sq_db_find_tld(const unsigned char* base, std::int32_t first, std::int32_t end,
                            const unsigned char* key) noexcept {
  return FindRecord<kTldRecordSize, 16>(base, first, end, key);
}

int sq_check_tld(sq_handle* handle, const char* text) noexcept {
  if (!ValidHandle(handle) || text == nullptr || handle->database == nullptr) return 0;
  sq_database& database = *handle->database;
  drel::ReadLockGuard guard(database.lock.get());
  if (sq_database_is_loaded(handle) == 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "No database loaded in handle %p", static_cast<void*>(handle));
    return 0;
  }
  const sq_database_table& tld = database.tld;
  // A missing or empty TLD table means no match, without any search.
  if (tld.start == nullptr || tld.end <= tld.start) return 0;
  unsigned char digest[kTldRecordSize];
  Drel_Md5String(text, digest, sizeof digest);
  // The record count is the table's bytes divided by 16, and a trailing partial record is never
  // searched. Example: 50 bytes gives 3 records.
  const auto records = static_cast<std::int32_t>(static_cast<std::size_t>(tld.end - tld.start) / kTldRecordSize);
  return sq_db_find_tld(tld.start, 0, records, digest) >= 0 ? 1 : 0;
}

int sq_tld_list_empty_no_lock(sq_handle* handle, int* out_empty) noexcept {
  if (!ValidHandle(handle) || handle->database == nullptr) return 1;
  if (out_empty == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid empty parameter");
    return 1;
  }
  if (sq_database_is_loaded(handle) == 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "No database loaded in handle %p", static_cast<void*>(handle));
    return 1;
  }
  *out_empty = 0;
  const sq_database& database = *handle->database;
  // Without the TLD flag the list counts as not empty. With it, equal start and end mean an empty
  // list.
  if ((DatabaseHeaderField(database.header, kHeaderFlagsOffset) & kHeaderFlagTldList) != 0)
    *out_empty = database.tld.start == database.tld.end ? 1 : 0;
  return 0;
}

}  // extern "C"
