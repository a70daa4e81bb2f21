// The sections are outside data: every index, range and list number read from them is
// checked against the section it points into; one that points outside counts as not found.
#include "reputation/sdk/database/sq_url_data.h"

#include <cstring>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/database/sq_url_sections.h"

using namespace sqsdk;

namespace {

// Trace area that every message logged from this file uses.
constexpr std::uint32_t kUrlDataArea = kAreaUrlRating;

// Values gathered from either a plain URL record or an exception record, from which the
// categories, reputation and flags are then read; reputationPosition indexes the reputation
// section, one byte per record.
struct RecordValues {
  std::uint16_t flags = 0;
  std::uint32_t list = 0;
  std::size_t reputationPosition = 0;
};

// The values of exception record e (a record the search found, so inside its section).
void ReadException(const sq_database& database, std::int32_t e, RecordValues& values, std::uint32_t* path_id) {
  // Exception records are fixed-size: flags at byte 12, list number at 14, and a path id at 16
  // only when the path-id flag is set, otherwise *path_id keeps whatever the caller put there.
  const unsigned char* record = database.urlException.start + static_cast<std::size_t>(e) * kExceptionRecordSize;
  values.flags = ReadU16(record + 12);
  values.list = ReadU16(record + 14);
  if ((values.flags & kUrlFlagPathId) != 0) *path_id = ReadU32(record + 16);
  // Exception reputations follow exceptionBase in the same reputation section, so exception e
  // reads byte exceptionBase + e.
  values.reputationPosition = static_cast<std::size_t>(database.exceptionBase) + static_cast<std::size_t>(e);
}

}  // namespace

extern "C" {

// Key bytes 0-1 pick a bucket; index entries prefix and prefix+1 bound its global record numbers,
// and key[0] >> 4 picks one of 16 chunks whose base is index entry chunk * 4096. Example: key 3A
// 07 gives prefix 14855, chunk 3, and a base read from entry 12288, the first bucket of chunk 3.
std::int64_t sq_url_index_lookup(sq_handle* handle, const sq_database* database, const unsigned char* key,
                                 const unsigned char** out_record) noexcept {
  if (database == nullptr || key == nullptr) return -1;
  const std::size_t entries = SectionBytes(database->urlIndex) / 4;
  // Fewer than 65537 entries would let the read at prefix + 1 run past the index.
  if (entries < kUrlIndexEntries) return -1;
  const std::size_t prefix = static_cast<std::size_t>(key[0]) * 256 + key[1];
  const std::uint32_t first = ReadU32(database->urlIndex.start + prefix * 4);
  const std::uint32_t next = ReadU32(database->urlIndex.start + (prefix + 1) * 4);
  // An empty bucket is a plain miss; only one that ends before it starts is traced.
  if (next <= first) {
    if (next < first)
      SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Corrupt url index: bucket %zu ends before it starts", prefix);
    return -1;
  }
  const int chunk = key[0] >> 4;
  const std::uint32_t base = ReadU32(database->urlIndex.start + static_cast<std::size_t>(chunk) * 4096 * 4);
  const sq_database_table& records = database->urlData[chunk];
  const std::size_t available = SectionBytes(records) / kUrlRecordSize;
  // first < base would wrap the chunk-relative start, and next - base above the chunk's record
  // count would search past its records.
  if (first < base || static_cast<std::uint64_t>(next - base) > available) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Corrupt url index: bucket %zu lies outside url data chunk %d", prefix,
             chunk);
    return -1;
  }
  // The range is chunk-relative, and only the 14 key bytes after the prefix are compared; r counts
  // from the chunk's start.
  const std::int32_t r = sq_db_find_url(records.start, static_cast<std::int32_t>(first - base),
                                        static_cast<std::int32_t>(next - base), key + 2);
  if (r < 0) return -1;
  if (out_record != nullptr) *out_record = records.start + static_cast<std::size_t>(r) * kUrlRecordSize;
  // Adding base back gives the global record number, which sq_fetch_url_data uses as the
  // reputation position.
  return static_cast<std::int64_t>(r) + base;
}

int sq_fetch_url_data(sq_handle* handle, const char* text, const unsigned char* key, std::int32_t set_id,
                      sq_categories* categories, std::int32_t* reputation, std::uint16_t* flags,
                      std::uint32_t* path_id) noexcept {
  if (!ValidHandle(handle) || handle->database == nullptr || key == nullptr) return 0;
  const sq_database& database = *handle->database;
  const sq_mapped_category_table* set = CategorySetFor(database, set_id);
  if (set == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Unable to find requested category set");
    return 0;
  }
  const unsigned char* record = nullptr;
  // A miss returns 0 before any output is written.
  const std::int64_t n = sq_url_index_lookup(handle, &database, key, &record);
  if (n < 0) return 0;
  const std::uint16_t info = ReadU16(record + 6);
  RecordValues values;
  // For plain records the flags are the info word's top four bits, whose lowest is the exception
  // bit and so is clear here.
  if ((info & kUrlInfoException) != 0) {
    const auto exceptions =
        static_cast<std::int32_t>(SectionBytes(database.urlException) / kExceptionRecordSize);
    // The exception search covers the whole exception section with the full 16-byte key; a record
    // flagged as an exception with no match is traced as inconsistent.
    const std::int32_t e = sq_db_find_exception(database.urlException.start, 0, exceptions, key);
    if (e < 0) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea,
               "Unable to locate exception entry for entry '%s' marked with exception flag",
               text != nullptr ? text : "NULL");
      return 0;
    }
    ReadException(database, e, values, path_id);
  } else {
    values.flags = static_cast<std::uint16_t>(info >> 12);
    values.list = info & kUrlInfoListMask;
    values.reputationPosition = static_cast<std::size_t>(n);
  }
  int notRated = 0;
  if (_copy_cats(handle, categories, set, values.list, &notRated) == 0) return 0;
  // Without a reputation section *reputation is left untouched; the byte is read as signed, so
  // 0x80-0xFF give negative reputations.
  if (database.reputation.start != nullptr) {
    if (values.reputationPosition >= SectionBytes(database.reputation)) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Corrupt database: reputation position %zu past the reputation section",
               values.reputationPosition);
      return 0;
    }
    *reputation = static_cast<std::int8_t>(database.reputation.start[values.reputationPosition]);
  }
  *flags = values.flags;
  return 1;
}

int sq_url_lookup_hook_default(sq_handle* handle, const char* text, const unsigned char* key, std::int32_t set_id,
                               sq_categories* categories, std::int32_t* reputation, std::uint16_t* flags,
                               std::uint32_t* path_id, sq_url_fetch_function fetch) noexcept {
  // With no fetch function the default hook reports a miss.
  if (fetch == nullptr) return 0;
  return fetch(handle, text, key, set_id, categories, reputation, flags, path_id);
}

// The count is reset first, so a failing call leaves the categories empty.
int _copy_cats(sq_handle* handle, sq_categories* categories, const sq_mapped_category_table* set, std::uint32_t list,
               int* out_not_rated) noexcept {
  *out_not_rated = 0;
  categories->count = 0;
  const std::uint32_t* values = CategoryList(*set, list);
  if (values == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Corrupt database: category list %u past its category set", list);
    return 0;
  }
  // A list that starts with 1 means not rated: a success with nothing copied.
  if (ReadU32(values) == 1) {
    *out_not_rated = 1;
    return 1;
  }
  // At most width values are copied, stopping at a 0 or 1 terminator; e.g. width 4 and list {5, 9,
  // 0, 0} add 5 and 9. A failed add stops the copy but still returns 1 with what was added.
  for (std::uint32_t i = 0; i < set->width; ++i) {
    const std::uint32_t category = ReadU32(values + i);
    if (category == 0 || category == 1) break;
    if (sq_categories_add_category(handle, categories, category) != 1) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kUrlDataArea, "Failed to add category %#x to categories object", category);
      break;
    }
  }
  return 1;
}

}  // extern "C"
