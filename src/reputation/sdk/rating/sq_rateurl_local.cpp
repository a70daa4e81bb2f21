// The local rating of URLs: custom sites, the reputation database and the search words of a
// search site, for the base URL and for the URLs embedded in it.
#include <cstdlib>
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/database/sq_testurl.h"
#include "reputation/sdk/database/sq_testurl_support.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_search_words.h"
#include "reputation/sdk/url/sq_url_embedded.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

// Byte offset of the header field that UrlDatabaseCategorySet reads to decide whether the database
// holds URL data at all.
constexpr std::size_t kUrlHeaderContentOffset = 12;
// Size of the stack copy of an embedded URL's TLD; a longer TLD is cut to 63 characters plus its
// terminator.
constexpr std::size_t kUrlTldCopySize = 64;

// The two text buffers of a local rating for URLs of full-text length L.
struct UrlRateBuffers {
  // Full-text length L of the base URL; both buffers are sized from it, and every embedded URL is
  // rated in these same buffers.
  std::size_t length = 0;
  std::unique_ptr<unsigned char[]> first;   // two texts of L + 1 bytes
  std::unique_ptr<unsigned char[]> second;  // three areas of L + 1 bytes
  char* text1() { return reinterpret_cast<char*>(first.get()); }
  char* text2() { return reinterpret_cast<char*>(second.get()); }
};

// Sizes both buffers from the URL's text length: the first holds two areas, the second three. If
// either allocation fails, the one that succeeded is freed with `buffers` and the failure is
// traced.
bool MakeUrlBuffers(const sq_url* url, UrlRateBuffers& buffers, const FlowTrace& trace) {
  buffers.length = UrlTextLength(url);
  buffers.first = drel::MakeBytesNoThrow(UrlWorkSize(buffers.length, 2));
  buffers.second = drel::MakeBytesNoThrow(UrlWorkSize(buffers.length, 3));
  if (buffers.first && buffers.second) return true;
  SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to allocate buffer space");
  return false;
}

// Opens a local rating step: the task's session, the step's trace and the two buffers the
// rating writes into; `rate` runs only when all are there.
template <typename Rate>
int RunLocalRating(sq_task* task, const char* step, Rate rate) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  // No session means no trace either, so this exception is returned untraced.
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, step);
  UrlRateBuffers buffers;
  // The buffers are owned by this frame and are freed when `rate` returns, so nothing the rating
  // writes into them outlives the step.
  if (!MakeUrlBuffers(session->base->url, buffers, trace)) return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  return rate(session, session->handle, trace, buffers);
}

bool UrlDatabaseLoaded(const sq_handle* handle) {
  return handle->database != nullptr && handle->database->header != nullptr;
}

// Whether the loaded database has expired; the first finding marks it (readers may race to
// it, so the mark is set atomically).
bool UrlDatabaseExpired(sq_handle* handle) {
  // Callers check UrlDatabaseLoaded first, so `database` and its header exist here.
  sq_database& database = *handle->database;
  std::atomic_ref<std::uint32_t> flags(database.expiredFlags);
  const auto serial = static_cast<int>(DatabaseHeaderField(database.header, kHeaderSerialOffset));
  // Once the mark is set, the clock is no longer read; each later call reports expiry at info
  // level instead of warning.
  if ((flags.load() & kExpiredMark) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Database (serial number %d) is expired", serial);
    return true;
  }
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  // Still valid while the current time is strictly before expiryTime; at exactly expiryTime it
  // counts as expired.
  if (static_cast<std::uint64_t>(now.seconds) < database.expiryTime) return false;
  SQ_TRACE(handle, SQ_LOG_WARNING, kAreaUrlRating, "Database (serial number %d) has expired", serial);
  // fetch_or only adds the bit, so two readers that both find expiry leave the same flags behind.
  flags.fetch_or(kExpiredMark);
  return true;
}

bool UrlCustomSitesEmpty(sq_handle* handle) {
  // The read lock keeps the count steady against writers of the custom-site list while it is read.
  drel::ReadLockGuard guard(handle->lists.custom_sites_rwlock.get());
  return handle->lists.custom_sites_active.count == 0;
}

// Runs the test again without the domain's trailing dot, which is put back afterwards.
template <class Test>
void UrlWithoutTrailingDot(sq_url* url, Test&& test) {
  char* domain = url->At(url->domain);
  const std::size_t length = std::strlen(domain);
  // An empty domain has no last character to drop, so the test is not run a second time.
  if (length == 0) return;
  const char dot = domain[length - 1];
  // The URL is changed in place, so `test` sees the domain one character shorter; the saved
  // character is written back even when the test found nothing.
  domain[length - 1] = '\0';
  test();
  domain[length - 1] = dot;
}

// The category set the database test uses, or null (traced) when the database cannot be
// asked.
const sq_mapped_category_table* UrlDatabaseCategorySet(sq_handle* handle, std::int32_t set) {
  const sq_database& database = *handle->database;
  const std::uint32_t content = DatabaseHeaderField(database.header, kUrlHeaderContentOffset);
  // With no bit 0x8, a value above 2 skips all lookups. For example 5 is skipped; 2 and 9 both go
  // on.
  if ((content & 0x8) == 0 && content > 2) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Database does not have url data, skipping database lookups");
    return nullptr;
  }
  // Any table count of 0 ends up with a null first table and returns below, so `count - 1` further
  // down is never taken on an empty table list.
  const sq_mapped_category_table* first =
      database.mappedCategoryTableCount > 0 ? database.mappedCategoryTables[0] : nullptr;
  const void* firstTable = first != nullptr ? first->data : nullptr;
  if (firstTable == nullptr || database.urlIndex.start == nullptr || database.urlData[0].start == nullptr ||
      database.urlException.start == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating,
             "Not enough sections loaded from database so the database will not be queried:\n\tmapped category "
             "table: %p\n\turl index table: %p\n\turl_data_table (chunk 0): %p\n\turl_exception_table: %p\n",
             firstTable, static_cast<const void*>(database.urlIndex.start),
             static_cast<const void*>(database.urlData[0].start),
             static_cast<const void*>(database.urlException.start));
    return nullptr;
  }
  const std::uint32_t count = database.mappedCategoryTableCount;
  // An in-range set picks its own table; any other value, -3 included, falls back to the last
  // table.
  const sq_mapped_category_table* chosen = set >= 0 && static_cast<std::uint32_t>(set) < count
                                               ? database.mappedCategoryTables[set]
                                               : database.mappedCategoryTables[count - 1];
  // The picked table must carry the requested set as its id. -3 skips that check, so it accepts
  // whatever the last table is. Example: set 4 with count 3 picks table 2, which passes only if
  // its id is 4.
  if (chosen == nullptr || (set != -3 && static_cast<std::uint32_t>(set) != chosen->id)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Unable to find requested category set");
    return nullptr;
  }
  return chosen;
}

// The saved-match area of the search words: the "cat_by" text cut at its first '?' with room
// for the CGI text behind it. Null when it is not kept; false when memory is short.
bool UrlSavedMatchArea(sq_handle* handle, const sq_url* url, sq_attributes* attributes, char*& area,
                    std::size_t& size, std::size_t& cut) {
  area = nullptr;
  OwnedText& catBy = attributes->catBy;
  const std::size_t cgi = std::strlen(url->Cgi());
  // No saved area when there is no cat_by text or the URL has no CGI; this is success with `area`
  // left null.
  if (!catBy.text || cgi == 0) return true;
  const char* text = catBy.text.get();
  const char* mark = std::strchr(text, '?');
  // Example: cat_by "a.com?q=x" gives cut 5; with no '?', the whole text is kept.
  cut = mark != nullptr ? static_cast<std::size_t>(mark - text) : std::strlen(text);
  // One byte for the prefix's terminator and one for the area's. Example: cut 5 and CGI length 4
  // give total 11.
  const std::size_t total = cut + cgi + 2;
  auto bytes = drel::MakeBytesNoThrow(total);
  if (!bytes) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Realloc failed for cat_by");
    return false;
  }
  std::unique_ptr<char[]> grown(reinterpret_cast<char*>(bytes.release()));
  std::memcpy(grown.get(), text, cut);
  grown[cut] = '\0';
  grown[cut + 1] = '\0';
  // The old cat_by text is replaced, so it now ends at the cut point; the search-word match is
  // written after that terminator.
  catBy.text = std::move(grown);
  catBy.size = static_cast<std::uint32_t>(total);
  // The area starts just past the prefix's terminator and holds CGI length + 1 bytes (5 in the
  // example).
  area = catBy.text.get() + cut + 1;
  size = total - cut - 1;
  return true;
}

bool UrlHasTrailingDot(const sq_url* url) { return (url->flags & SQ_URL_TRAILING_DOT) != 0; }

}  // namespace

namespace sqsdk {

DatabaseReadGuard::DatabaseReadGuard(sq_handle* handle) noexcept
    : lock_(handle->database != nullptr ? handle->database->lock.get() : nullptr) {
  // A handle with no database takes no lock, and the destructor then releases nothing.
  if (lock_ != nullptr) Drel_RWLockReadLock(lock_);
}

DatabaseReadGuard::~DatabaseReadGuard() {
  if (lock_ != nullptr) Drel_RWLockReadUnlock(lock_);
}

bool UrlTldListUsable(sq_handle* handle) noexcept {
  DatabaseReadGuard reader(handle);
  // Starts at 1 so the list counts as usable only when the call succeeds and also reports it
  // non-empty.
  int empty = 1;
  return sq_tld_list_empty_no_lock(handle, &empty) == 0 && empty == 0;
}

}  // namespace sqsdk

int _url_rate(sq_handle* handle, sq_url* url, sq_attributes* attributes, sq_categories* categories,
              std::uint32_t* out_custom_final, int* out_disable_embedded, std::uint32_t rating_flags,
              std::int32_t category_set, int embedded, int* out_found, std::uint32_t* out_origin, char* text1,
              std::size_t size1, char* text2, std::size_t size2) noexcept {
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %p, %p, 0x%x, %d, %d)", static_cast<void*>(url),
                 static_cast<void*>(attributes), static_cast<void*>(categories), rating_flags,
                 static_cast<int>(category_set), embedded);
  *out_found = 0;
  *out_origin = SQ_FOUNDBY_NONE;
  // Expiry is checked only when a database is loaded; the out values were already cleared to "not
  // found" before this return.
  if (UrlDatabaseLoaded(handle) && UrlDatabaseExpired(handle)) return TraceExit(handle, kAreaUrlRating, __func__, kUrlRateExpired);
  // The skip bits of the flags; these same `methods` are passed to the custom-site and search-word
  // tests.
  const std::uint32_t methods = rating_flags & kUrlAllMethods;
  if (methods == kUrlAllMethods)
    return TraceFailure(handle, kAreaUrlRating, __func__, "All rating methods requested to be skipped", SQ_ERROR);
  if (category_set == -2) return TraceFailure(handle, kAreaUrlRating, __func__, "Invalid category set", SQ_ERROR);
  (void)size2;
  // The second work text sits in the first buffer just after text1's size1 + 1 bytes, so the first
  // buffer must hold two texts of size1 + 1.
  char* second = text1 + size1 + 1;

  int result = SQ_OK;
  int customMatched = 0;
  int databaseFound = 0;
  const char* parameter = nullptr;
  std::int32_t parameterLength = 0;
  std::uint32_t customFinal = 0;
  // Every branch leaves `result` at SQ_OK unless the custom-site test itself fails.
  if ((rating_flags & kUrlSkipCustomSites) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Skipping custom sites lookup");
  } else if (UrlCustomSitesEmpty(handle)) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "No custom sites to test");
  } else {
    int isFinal = 0;
    auto test = [&] {
      result = sq_custom_sites_test(handle, url, categories, &customMatched, &isFinal, &parameter, &parameterLength,
                                    methods, text1, second, size1);
    };
    test();
    // The retry is made only on a clean miss; an error or a match keeps the first answer.
    if (result == SQ_OK && customMatched == 0 && UrlHasTrailingDot(url)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating,
               "No custom sites matched the url, but the domain ends with a dot, so retrying without the trailing "
               "dot.");
      UrlWithoutTrailingDot(url, test);
    }
    // After a retry, this reflects the retry's test, since both runs write the same variables.
    customFinal = isFinal != 0 ? 1 : 0;
    if (result == SQ_OK && customMatched != 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "A custom site matched the url");
      *out_origin = kFoundByCustomSite;
    } else if (result == SQ_OK) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "No custom sites matched the url");
    }
  }
  if (out_custom_final != nullptr) *out_custom_final = customFinal;
  // A failed custom test, or a match marked final, skips both the database and the search words;
  // the final flag has already been reported to the caller.
  const bool stop = result != SQ_OK || (customMatched != 0 && customFinal != 0);
  if (customMatched != 0 && customFinal != 0)
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "The categories from the matched custom site are final");

  const sq_mapped_category_table* set = nullptr;
  if (!stop) {
    // A custom match that is not final still skips the database, but it can go on to the search
    // words.
    if ((rating_flags & kUrlSkipDatabase) != 0 || customMatched != 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Skipping database lookup");
    } else if (!UrlDatabaseLoaded(handle)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "No database loaded to test");
    } else if ((set = UrlDatabaseCategorySet(handle, category_set)) != nullptr) {
      auto test = [&] {
        databaseFound = _testurl(handle, url, attributes, categories, &parameter, &parameterLength,
                                 out_disable_embedded, rating_flags & kUrlLocalFlags, category_set, embedded, text1,
                                 second, size1);
      };
      test();
      // On a miss, the test is run again on the domain without its trailing dot; a hit from either
      // run counts as found.
      if (databaseFound == 0 && UrlHasTrailingDot(url)) {
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating,
                 "URL not found in database, but the domain ends with a dot, so retrying without the trailing dot.");
        UrlWithoutTrailingDot(url, test);
      }
      if (databaseFound != 0) {
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "URL found in database");
        *out_origin = kFoundByDatabase;
      } else {
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "URL not found in database");
      }
    }

    // `parameter` is filled in only by a custom-site or database test, so search words run only
    // after one of them returns a search parameter for a site that is categorized as a search
    // site.
    if (parameter != nullptr && sq_is_search_site(categories)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "URL is a search site try to match search words");
      char* saved = nullptr;
      std::size_t savedSize = 0;
      std::size_t cut = 0;
      // A saved area is made only when the source is to be found; a memory failure there skips the
      // search words and returns SQ_ERROR.
      if ((rating_flags & kUrlFindSource) != 0 && !UrlSavedMatchArea(handle, url, attributes, saved, savedSize, cut)) {
        result = SQ_ERROR;
      } else {
        const std::uint32_t searchFlags = methods | (set == nullptr ? kRateSkipDatabaseWords : 0);
        result = sq_categorize_search_words(handle, url, categories, parameter,
                                            static_cast<std::size_t>(parameterLength), searchFlags, set, saved,
                                            savedSize, text2, size1);
        // When a match was written, the '?' is put back at the cut, so the prefix and the match
        // read as one cat_by text.
        if (saved != nullptr && saved[0] != '\0') attributes->catBy.text[cut] = '?';
      }
    }
  }
  *out_found = databaseFound != 0 || customMatched != 0 ? 1 : 0;
  return TraceExit(handle, kAreaUrlRating, __func__, result);
}

int _sq_coerce_url_to_be_potentially_cacheable(sq_handle* handle, sq_url_session_entry* entry,
                                               std::uint32_t rating_flags) noexcept {
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, 0x%x)", static_cast<void*>(entry), rating_flags);
  // An entry whose URL has an empty domain is reported as invalid, so the coercion never writes an
  // empty rep_from.
  if (!sq_url_entry_valid(entry) || !url::IsUrl(entry->url) || entry->url->Domain()[0] == '\0')
    return TraceFailure(handle, kAreaUrlRating, __func__, "Invalid Base URL structure", 1);
  // Without the find-source flag, nothing is changed and the result counts as success.
  if ((rating_flags & kUrlFindSource) == 0) return TraceExit(handle, kAreaUrlRating, __func__, 0);
  sq_attributes& attributes = entry->attributes;
  const bool noCategories = entry->categories.count == 0;
  const bool unknown = attributes.reputation == SQ_REPUTATION_UNKNOWN && noCategories &&
                       entry->origin == SQ_FOUNDBY_NONE;
  // First coercion: an entry with no result at all takes its own domain as rep_from and is flagged
  // to apply to children.
  if (unknown && attributes.resultFlags == 0 && !attributes.repFrom.text) {
    auto copy = testurl::CopyText(entry->url->Domain());
    if (!copy)
      return TraceFailure(handle, kAreaUrlRating, __func__, "sq_attributes_copy_failure; no Base URL coercion applied", 1);
    attributes.repFrom.size = static_cast<std::uint32_t>(std::strlen(copy.get()) + 1);
    attributes.repFrom.text = std::move(copy);
    attributes.resultFlags = kUrlResultApplyToChildren;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "SQ_RATE_URL_FLAG_FINDSOURCE was set; Base URL coerced");
    return TraceExit(handle, kAreaUrlRating, __func__, 0);
  }
  // Its own earlier result, found unknown again after the domain was rewritten to an address.
  const char* saved = entry->session->originalDomain.get();
  // Accepted only when rep_from still equals the saved original domain, which is the value written
  // by the first coercion before the domain was rewritten.
  if (unknown && attributes.resultFlags == kUrlResultApplyToChildren && attributes.repFrom.text && saved != nullptr &&
      std::strcmp(attributes.repFrom.text.get(), saved) == 0)
    return TraceExit(handle, kAreaUrlRating, __func__, 0);
  // Any other state is traced with its fields and returns 1, which the base step turns into an
  // exception.
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating,
           "Base URL in unexpected state: reputation: %d flags: %x num_cats: %d rep_from size: %u found_by: %d",
           static_cast<int>(attributes.reputation), attributes.resultFlags, static_cast<int>(entry->categories.count),
           attributes.repFrom.size, static_cast<int>(entry->origin));
  return TraceExit(handle, kAreaUrlRating, __func__, 1);
}

int _state_catbase(sq_task* task) noexcept {
  return RunLocalRating(task, __func__,
                        [](sq_url_session* session, sq_handle* handle, const FlowTrace& trace,
                           UrlRateBuffers& buffers) noexcept {
    sq_categories categories;
    sq_attributes attributes;
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Attempting to rate base URL");
    int disableEmbedded = 0;
    int found = 0;
    std::uint32_t origin = SQ_FOUNDBY_NONE;
    int result = 0;
    {
      // The read guard covers only the rating; the result is handled after the database lock is
      // released.
      DatabaseReadGuard reader(handle);
      result = _url_rate(handle, session->base->url, &attributes, &categories, &session->customSiteFinal,
                         &disableEmbedded, session->flags & kUrlLocalFlags, session->categorySet, 0, &found, &origin,
                         buffers.text1(), buffers.length, buffers.text2(), buffers.length);
    }
    // Expiry fails the step rather than raising an exception, and it is recorded on the session
    // for later steps.
    if (result == kUrlRateExpired) {
      SQ_FLOW_TRACE(trace, SQ_LOG_WARNING, "Database is expired");
      session->databaseExpired = 1;
      return TraceHandlerExit(trace, SQ_TASK_FAIL);
    }
    if (result != 0) {
      SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "URL rating did not successfully return");
      return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
    }
    // A miss fails the step only if coercion returns 0; a coercion error turns the miss into an
    // exception.
    if (found == 0) {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Base URL was not found");
      const int coerced = _sq_coerce_url_to_be_potentially_cacheable(handle, session->base, session->flags);
      return TraceHandlerExit(trace, coerced == 0 ? SQ_TASK_FAIL : SQ_TASK_EXCEPTION);
    }
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Base URL was found");
    // The database test can ask for embedded URLs to be skipped; _state_check_embed reads this
    // flag.
    if (disableEmbedded != 0) session->flags |= kUrlSkipEmbedded;
    _url_session_entry_update(session->base, &categories, &attributes, origin);
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  });
}

int _state_check_embed(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  // kUrlSkipEmbedded is set either by the session's own flags or by _state_catbase after the base
  // URL was rated.
  if ((session->flags & kUrlSkipEmbedded) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Embedded URL proccessing skip flag set");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Do Embedded URL proccessing");
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

namespace {

// Whether the embedded URL's TLD is one the database knows (an address host always is).
bool UrlUsableTld(sq_handle* handle, const sq_url* url, const FlowTrace& trace) {
  // Address hosts skip the TLD check altogether.
  if ((url->flags & SQ_URL_IP_HOST) != 0) return true;
  char tld[kUrlTldCopySize] = {};
  std::strncpy(tld, url->Tld(), sizeof tld - 1);
  // A trailing dot would otherwise be part of the TLD. Example: "com." is checked as "com".
  if ((url->flags & SQ_URL_TRAILING_DOT) != 0) {
    const std::size_t length = std::strlen(tld);
    if (length > 0) tld[length - 1] = '\0';
  }
  // An all-digit TLD such as "123" is rejected, and so is an empty TLD, because strspn and strlen
  // are then both 0.
  const bool digits = std::strspn(tld, "0123456789") == std::strlen(tld);
  if (!digits && sq_check_tld(handle, tld) == 1) return true;
  SQ_FLOW_TRACE(trace, 14, "TLD '%s' is not a valid TLD, skipping rating.", tld);
  return false;
}

struct UrlEmbeddedArray {
  sq_handle* handle;
  // Array and count are filled by sq_url_embedded_urls; slots whose URL was handed to a session
  // entry are null and are skipped here.
  sq_url** urls = nullptr;
  std::uint32_t count = 0;
  ~UrlEmbeddedArray() {
    for (std::uint32_t i = 0; i < count; ++i)
      if (urls[i] != nullptr) SQ_UrlDestroy(handle, &urls[i]);
    std::free(urls);
  }
};

}  // namespace

int _state_catembed(sq_task* task) noexcept {
  return RunLocalRating(task, __func__,
                        [](sq_url_session* session, sq_handle* handle, const FlowTrace& trace,
                           UrlRateBuffers& buffers) noexcept {
    // From here, every return destroys the URLs still held in the array and frees the array
    // itself.
    UrlEmbeddedArray embedded{handle};
    if (sq_url_embedded_urls(handle, session->base->url, &embedded.urls, &embedded.count) != SQ_OK) {
      SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error during embedded URL extraction");
      return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
    }
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Processing extracted embedded URLs");
    // When the TLD list cannot be used, no embedded URL is rated or added, but the step still
    // succeeds; embeddedDropped records this.
    if (!UrlTldListUsable(handle)) {
      session->embeddedDropped = 1;  // the array's guard destroys them
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Embedded URL processing finished");
      return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
    }
    bool failed = false;
    sq_categories categories;
    sq_attributes attributes;
    // Each URL is rated in the same work buffers, which were sized from the base URL.
    for (std::uint32_t i = 0; i < embedded.count; ++i) {
      sq_url*& url = embedded.urls[i];
      // Categories and attributes are reset on every pass, so nothing from the previous URL leaks
      // into this one's entry.
      SQ_CategoriesCategoryRemoveAll(handle, &categories);
      attributes = sq_attributes{};
      int found = 0;
      std::uint32_t origin = SQ_FOUNDBY_NONE;
      // A URL that fails the TLD check gets no session entry.
      if (!UrlUsableTld(handle, url, trace)) continue;  // destroyed with the array
      // After the first failure, later URLs are still added to the session, but without rating:
      // empty categories and origin NONE.
      if (!failed) {
        SQ_FLOW_TRACE(trace, 14, "Rating embedded URL %d of %d", static_cast<int>(i), static_cast<int>(embedded.count));
        std::uint32_t customFinal = 0;
        int disableEmbedded = 0;
        int result = 0;
        {
          DatabaseReadGuard reader(handle);
          result = _url_rate(handle, url, &attributes, &categories, &customFinal, &disableEmbedded,
                             session->flags & kUrlLocalFlags, session->categorySet, 1, &found, &origin,
                             buffers.text1(), buffers.length, buffers.text2(), buffers.length);
        }
        if (result != 0) {
          SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error during embedded URL rating");
          failed = true;
        } else {
          SQ_FLOW_TRACE(trace, 14, "%s", found != 0 ? "Embedded URL has categories" : "Embedded URL unrated");
        }
      } else {
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Skipping embedded URL rating due to prior error");
      }
      // The entry takes the URL object.
      sq_url* taken = url;
      // The slot is cleared before the call, so the array's destructor does not free this URL even
      // if adding it fails.
      url = nullptr;
      if (_url_session_add(session, taken, &categories, &attributes, origin, 0) != 0) {
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error adding data to session object");
        failed = true;
      }
    }
    // Reached whenever the TLD list was usable, including when a rating or an add failed.
    session->embeddedDropped = 0;
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Embedded URL processing finished");
    return TraceHandlerExit(trace, failed ? SQ_TASK_EXCEPTION : SQ_TASK_SUCCESS);
  });
}
