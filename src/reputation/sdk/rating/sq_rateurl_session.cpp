// The URL rating session: its entries, the lists they move between, and the merge of each
// entry's result into the session's.
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/database/sq_testurl_support.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {


sq_handle* EntryHandle(const sq_url_session_entry* entry) { return entry->session->handle; }

// Counters of the handle's hit statistics by origin: custom site, database, cache, cloud.
void CountUrlHit(sq_handle* handle, std::uint32_t origin) {
  // Each origin bumps one slot of the hit-counter array: custom site 0, database 2, cache 3, cloud
  // 4. Any other origin, stale cache included, counts nothing.
  int counter = -1;
  switch (origin) {
    case kFoundByCustomSite: counter = 0; break;
    case kFoundByDatabase: counter = 2; break;
    case SQ_FOUNDBY_SQCACHE: counter = 3; break;
    case SQ_FOUNDBY_CLOUD: counter = 4; break;
    default: return;
  }
  std::uint32_t increments[kHitCounters] = {};
  increments[counter] = 1;
  sq_statistics_increment_hit_stats(handle, increments);
}

// A copy of the text into the session's text (none for a null text); false when memory is short.
bool CopyUrlText(OwnedText& target, const char* text) {
  // A null text clears the target, so a reputation with no source also leaves no source behind.
  if (text == nullptr) {
    target.text.reset();
    target.size = 0;
    return true;
  }
  auto copy = testurl::CopyText(text);
  if (!copy) return false;
  // The stored size includes the terminator. Example: "a.com" gives 6.
  target.size = static_cast<std::uint32_t>(std::strlen(text) + 1);
  target.text = std::move(copy);
  return true;
}

// Pops and destroys each entry, then the list, and nulls the pointer so a second call does
// nothing.
void DestroyUrlList(Drel_List*& list) {
  if (list == nullptr) return;
  while (auto* node = static_cast<sq_url_session_entry*>(Drel_ListPopFront(list))) _url_session_entry_destroy(node);
  Drel_ListDestroy(list);
  list = nullptr;
}

bool ValidUrlBase(const sq_url_session* session) {
  return sq_url_entry_valid(session->base) && url::IsUrl(session->base->url);
}

}  // namespace

sq_url_session::~sq_url_session() {
  // The base entry sits in neither list, so it is destroyed on its own before the lists.
  if (base != nullptr) _url_session_entry_destroy(base);
  base = nullptr;
  DestroyUrlList(matched);
  DestroyUrlList(unrated);
  magic = 0;
}

sq_url_session_entry* _url_list_first(Drel_List* list) noexcept {
  return static_cast<sq_url_session_entry*>(Drel_ListFirst(list));
}

sq_url_session_entry* _url_list_next(Drel_List* list, sq_url_session_entry* entry) noexcept {
  return static_cast<sq_url_session_entry*>(Drel_ListNext(list, entry));
}

// Frees a URL object without the handle (which may be going itself).
static void FreeEntryUrl(sq_url*& url) {
  // The object is reset to a default sq_url and deleted directly, without going through the
  // handle; a pointer that is not a URL is only dropped.
  if (url::IsUrl(url)) {
    std::unique_ptr<sq_url> owned(url);
    *owned = sq_url{};
  }
  url = nullptr;
}

void _url_session_entry_destroy(sq_url_session_entry* entry) noexcept {
  if (entry == nullptr) return;
  FreeEntryUrl(entry->url);
  // The magic is changed before the entry is freed, and `owned` deletes it at the end of the
  // scope.
  entry->magic = ~kUrlEntryMagic;
  std::unique_ptr<sq_url_session_entry> owned(entry);
}

int _url_session_entry_create(sq_url_session_entry** out_entry, sq_url_session* session, sq_url* url,
                              int is_base) noexcept {
  auto entry = drel::MakeNoThrow<sq_url_session_entry>();
  if (!entry) {
    // An embedded URL passes to the session even on failure, so it is freed here; a base URL stays
    // with the caller.
    if (is_base == 0) FreeEntryUrl(url);
    return 0;
  }
  entry->session = session;
  entry->magic = kUrlEntryMagic;
  sq_handle* handle = session->handle;
  if (is_base == 0) {
    entry->url = url;
    // Embedded entries take the caller's URL and start in the unrated list; a failed append frees
    // both entry and URL.
    if (Drel_ListAppend(session->unrated, entry.get()) != 1) {
      _url_session_entry_destroy(entry.release());
      return 0;
    }
  } else {
    // The base entry gets its own copy of the URL, so the caller keeps theirs; base entries are
    // never put in a list.
    if (SQ_UrlCreate(handle, &entry->url) != SQ_OK || SQ_UrlCopy(handle, url, entry->url) != SQ_OK) {
      _url_session_entry_destroy(entry.release());
      return 0;
    }
    session->base = entry.get();
  }
  *out_entry = entry.release();
  return 1;
}

int _url_session_add(sq_url_session* session, sq_url* url, const sq_categories* categories,
                     const sq_attributes* attributes, std::uint32_t origin, int is_base) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  sq_handle* handle = session->handle;
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %p, %p, %p, %u, %d)", static_cast<void*>(session), static_cast<void*>(url),
                 static_cast<const void*>(categories), static_cast<const void*>(attributes), origin, is_base);
  if (!url::IsUrl(url)) return TraceFailure(handle, kAreaUrlRating, __func__, "Invalid URL parameter", 1);
  // From here an embedded entry's URL is the session's, also when the entry cannot be made.
  sq_url_session_entry* entry = nullptr;
  if (_url_session_entry_create(&entry, session, url, is_base) != 1)
    return TraceFailure(handle, kAreaUrlRating, __func__, "Creating new rating entry failed", 1);
  // If the update fails, the new entry stays in the session and 1 is still returned.
  if (_update_entry(entry, categories, attributes, origin) != 1)
    return TraceFailure(handle, kAreaUrlRating, __func__, "Updating new rating entry failed", 1);
  return TraceExit(handle, kAreaUrlRating, __func__, 0);
}

int _url_session_entry_update(sq_url_session_entry* entry, const sq_categories* categories,
                              const sq_attributes* attributes, std::uint32_t origin) noexcept {
  if (!sq_url_entry_valid(entry)) return 1;
  sq_handle* handle = EntryHandle(entry);
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %p, %p, %u)", static_cast<void*>(entry), static_cast<const void*>(categories),
                 static_cast<const void*>(attributes), origin);
  if (_update_entry(entry, categories, attributes, origin) != 1)
    return TraceFailure(handle, kAreaUrlRating, __func__, "Updating rating entry failed", 1);
  return TraceExit(handle, kAreaUrlRating, __func__, 0);
}

void sq_categories_add_all(sq_handle* handle, const sq_categories* source, sq_categories* destination) noexcept {
  // Each category is added one at a time; what happens to duplicates is up to
  // sq_categories_add_category.
  for (std::int32_t i = 0; i < source->count; ++i) sq_categories_add_category(handle, destination, source->items[i]);
}

int _update_entry(sq_url_session_entry* entry, const sq_categories* categories, const sq_attributes* attributes,
                  std::uint32_t origin) noexcept {
  sq_url_session* session = entry->session;
  sq_handle* handle = session->handle;
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %p, %p, %u)", static_cast<void*>(entry), static_cast<const void*>(categories),
                 static_cast<const void*>(attributes), origin);
  // NONE counts as success and leaves the entry, its list and the statistics untouched.
  if (origin == SQ_FOUNDBY_NONE) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Parameter found_by has value FOUNDBY_NONE, no update to perform");
    return TraceExit(handle, kAreaUrlRating, __func__, 1);
  }
  const bool isBase = entry == session->base;
  const bool attributesGiven = sq_attributes_valid(attributes);
  // This tests the entry's old origin, before it is overwritten below. An embedded entry that was
  // unrated or stale-cached moves to matched once it has a known reputation.
  if ((entry->origin == SQ_FOUNDBY_NONE || entry->origin == SQ_FOUNDBY_SQCACHE_STALE) && !isBase &&
      attributesGiven && attributes->reputation != SQ_REPUTATION_UNKNOWN) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Moving embedded URL to matched list");
    Drel_ListRemove(session->unrated, entry);
    Drel_ListAppend(session->matched, entry);
  }
  entry->origin = origin;
  CountUrlHit(handle, origin);
  bool failed = false;
  if (categories != nullptr && categories->magic == kCategoriesMagic && SQ_CategoriesCopy(handle, categories, &entry->categories) != SQ_OK) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Error copying categories");
    failed = true;
  }
  // A stale-cache result is stored on the entry but not merged into the session.
  bool merge = origin != SQ_FOUNDBY_SQCACHE_STALE;
  if (attributesGiven) {
    if (SQ_AttributesCopy(handle, attributes, &entry->attributes) != SQ_OK) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Error copying attributes");
      failed = true;
    } else if (!isBase && sq_attributes_check_skip_embedded(handle, &entry->attributes) != 0) {
      merge = false;
    }
  }
  // The database knows the URL without a reputation: the cloud's answer is merged instead.
  if (entry->attributes.reputation == SQ_REPUTATION_UNKNOWN && entry->origin == kFoundByDatabase &&
      (session->flags & kUrlSkipCloud) == 0 && handle->network.lookups == kSwitchOn)
    merge = false;
  // Returns 1 when merging is skipped on purpose and 0 on a copy failure; the entry keeps whatever
  // was copied before the failure.
  if (failed || !merge) return TraceExit(handle, kAreaUrlRating, __func__, failed ? 0 : 1);

  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Merging categories and reputation");
  // Once any embedded result merges, the base's apply-to-children flag from coercion is cleared.
  if (!isBase && session->base != nullptr) session->base->attributes.resultFlags &= ~kUrlResultApplyToChildren;
  sq_categories_add_all(handle, &entry->categories, &session->categories);
  const char* catBy = entry->attributes.catBy.text.get();
  // Only the first merged cat_by becomes the session's category source; later ones do not replace
  // it.
  if (catBy != nullptr && !session->categorySource.text && !CopyUrlText(session->categorySource, catBy)) failed = true;
  // The session keeps the highest reputation seen. Example: session 20 and entry 50 give 50 with
  // this entry's rep_from; a later entry with 30 leaves both as they are.
  if (attributesGiven && session->reputation < entry->attributes.reputation) {
    const char* repFrom = entry->attributes.repFrom.text.get();
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Updating rep from %d to %d and setting rep_from to %s",
             static_cast<int>(session->reputation), static_cast<int>(entry->attributes.reputation),
             repFrom != nullptr ? repFrom : "NULL");
    session->reputation = entry->attributes.reputation;
    session->reputationSet = 1;
    if (!CopyUrlText(session->reputationSource, repFrom)) failed = true;
  }
  return TraceExit(handle, kAreaUrlRating, __func__, failed ? 0 : 1);
}

int _url_session_get_ip_buffer(sq_url_session* session, Drel_Addr** out) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  if (out == nullptr) {
    SQ_TRACE(session->handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid pointer parameter");
    return 1;
  }
  *out = session->addresses;
  return 0;
}

int _url_session_ip_count(sq_url_session* session, std::uint32_t** out) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  if (out == nullptr) {
    SQ_TRACE(session->handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid pointer parameter");
    return 1;
  }
  *out = &session->addressCount;
  return 0;
}

int _url_session_save_original_domain(sq_url_session* session) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  sq_handle* handle = session->handle;
  if (!ValidUrlBase(session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid base URL in rating session");
    return 1;
  }
  // Only the first save is kept; a domain rewritten later does not replace it.
  if (session->originalDomain) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Base URL original domain already saved");
    return 0;
  }
  const std::size_t size = sq_url_format_length(session->base->url, SQ_URL_FMT_DOMAIN);
  if (size == 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Domain size is 0");
    return 1;
  }
  auto bytes = drel::MakeBytesNoThrow(size);
  if (!bytes) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Unable to allocate buffer space");
    return SQ_NOMEM;
  }
  std::unique_ptr<char[]> text(reinterpret_cast<char*>(bytes.release()));
  // On a format failure the buffer is freed and no domain is saved, so a later call tries again.
  if (sq_url_format(session->base->url, text.get(), size, SQ_URL_FMT_DOMAIN, -1, -1) != 1) return 1;
  session->originalDomain = std::move(text);
  return 0;
}

int _url_session_restore_original_domain(sq_url_session* session) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  sq_handle* handle = session->handle;
  if (!ValidUrlBase(session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid base URL in rating session");
    return 1;
  }
  if (!session->originalDomain) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "No Base URL original domain saved");
    return 1;
  }
  // The saved copy is kept after the restore, so the base can be restored again and coercion can
  // still compare against it.
  return SQ_UrlDomainRewrite(handle, session->base->url, session->originalDomain.get());
}

int _url_session_modify_base_domain(sq_url_session* session, const char* domain) noexcept {
  if (!sq_url_session_valid(session)) return 1;
  sq_handle* handle = session->handle;
  if (domain == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid new_domain parameter");
    return 1;
  }
  if (!ValidUrlBase(session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid base URL in rating session");
    return 1;
  }
  // The rewrite is applied to the base URL in place; nothing is saved first, so
  // _url_session_save_original_domain must run before it for a restore to work.
  return SQ_UrlDomainRewrite(handle, session->base->url, domain);
}
