/*
 * Looks search words up in the handle's active custom keyword table and adds the categories of the
 * entry found; the reset empties the active table, the pending list or both. The test hashes the
 * word with MD5, and _locate_active_hash does a binary search on the digest's first 12 bytes
 * through the shared table search. The reset frees the active table, pops and deletes each pending
 * node, and zeroes the two pending counters.
 */
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_local_table_search.h"

using namespace sqsdk;

extern "C" {

// An empty or unallocated active table gives null without any search.
const sq_custom_keyword* _locate_active_hash(sq_handle* handle, const unsigned char* digest) noexcept {
  return LocateLocalEntry(handle, kAreaCustomSearchKeywords, handle->lists.keywords_active, digest);
}

int sq_custom_search_keywords_test(sq_handle* handle, const char* keyword, sq_categories* categories,
                                   int* out_found) noexcept {
  *out_found = 0;
  sq_local_lists& lists = handle->lists;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaCustomSearchKeywords, "Searching for keyword %s in active keywords list %p of handle %p",
           keyword, static_cast<void*>(lists.keywords_active.entries.get()), static_cast<void*>(handle));
  unsigned char digest[kDigestSize];
  Drel_Md5String(keyword, digest, sizeof digest);
  const sq_custom_keyword* entry = _locate_active_hash(handle, digest);
  if (entry == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaCustomSearchKeywords,
             "Unable to locate keyword '%s' in active custom search keywords list", keyword);
    return 0;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaCustomSearchKeywords, "Found keyword '%s' in active custom search keywords list",
           keyword);
  // Categories are added to whatever the caller's set already holds. When an add fails, SQ_NOMEM
  // returns with *out_found still 0 and the categories added before it left in the set.
  for (std::int32_t i = 0; i < entry->category_count; ++i)
    if (sq_categories_add_category(handle, categories, entry->categories[i]) != 1) return SQ_NOMEM;
  *out_found = 1;
  return 0;
}

int sq_custom_search_keywords_reset(sq_handle* handle, std::uint32_t which) noexcept {
  constexpr std::uint32_t kKeywordsArea = kAreaCustomSearchKeywords;
  SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Resetting custom search keywords list for handle %p", static_cast<void*>(handle));
  sq_local_lists& lists = handle->lists;
  // A `which` other than kResetActive, kResetPending or kResetBoth frees nothing and still returns
  // 0.
  if (which == kResetActive || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Resetting the active custom search keywords list");
    SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Active list has %d entries", lists.keywords_active.count);
    SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Freeing active list (%p)",
             static_cast<void*>(lists.keywords_active.entries.get()));
    FreeLocalTable(lists.keywords_active);
  }
  if (which == kResetPending || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Resetting the pending custom search keywords list");
    while (void* node = Drel_ListPopFront(lists.keywords_pending.get())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Freeing pending entry: %p", node);
      // Each popped pointer is taken as the sq_pending_keyword itself and deleted, and with it the
      // text it owns.
      std::unique_ptr<sq_pending_keyword>(static_cast<sq_pending_keyword*>(node)).reset();
    }
    lists.keywords_pending_counters[0] = 0;
    lists.keywords_pending_counters[1] = 0;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kKeywordsArea, "Returning SQ_OK");
  return 0;
}

}  // extern "C"
