/*
 * Matches a URL against the handle's custom site table, from the most specific entry kind to the
 * least, and replaces the URL's categories with the chosen entry's. sq_custom_sites_test picks the
 * text to test and, under the table's read lock, looks it up and then each parent domain. A found
 * domain entry is refined by ChooseBelowDomain through protocol/port forms (_test_protocol_port),
 * a CGI form and path forms of falling depth. Each form is formatted into the caller's work buffer
 * and looked up by its MD5 digest. For a search site it also finds the URL's search parameter.
 */
#include "reputation/sdk/url/sq_custom_sites.h"

#include <cstring>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/url/sq_local_table_search.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

constexpr std::uint32_t kSitesArea = kAreaCustomSites;

// Hashes the whole text, but the table lookup compares only the digest's first 12 bytes.
const sq_custom_site* LocateSiteText(sq_handle* handle, const char* text) {
  unsigned char digest[kDigestSize];
  Drel_Md5String(text, digest, sizeof digest);
  return _locate_sites_active_hash(handle, digest);
}

// The text of one entry kind below `domain` into the work buffer, then its entry (or null
// when the text does not fit or has none).
const sq_custom_site* LocateSiteForm(sq_handle* handle, const char* domain, const sq_url* url,
                                     std::int32_t parameters, std::int32_t segments, int scheme, int port,
                                     char* work, std::size_t work_size) {
  // A result other than 1 means the form could not be written, and that form then counts as not
  // found.
  if (sq_url_format_with_domain(work, work_size, domain, url, parameters, segments, scheme, port) != 1)
    return nullptr;
  return LocateSiteText(handle, work);
}

bool HasCgi(const sq_url* url) { return url->Cgi()[0] != '\0'; }
auto PathCount(const sq_url* url) { return static_cast<std::int32_t>(url->path_count); }

// The first text a URL is tested on: its Host header for an address with a named host.
const char* FirstSiteText(sq_handle* handle, const sq_url* url) {
  const char* host = url->HostHeader();
  if ((url->flags & SQ_URL_IP_HOST) != 0 && host != nullptr && host[0] != '\0' && Drel_IsIPString(host) != 1) {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Using host header: %s", host);
    return host;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Using domain: %s", url->Domain());
  return url->Domain();
}

// The entry a found domain entry leads to: itself, or its most specific child.
const sq_custom_site* ChooseBelowDomain(sq_handle* handle, const char* text, const sq_custom_site* entry,
                                        const sq_url* url, std::uint32_t rating_flags, char* work,
                                        std::size_t work_size) {
  const bool cgiIgnored = (rating_flags & kRateNoCgiEntries) != 0;
  // An immediate match needs categories and no child the URL could still reach. That means no
  // protocol/port children, CGI children only when the URL has no CGI text or CGI entries are
  // ignored, and path children only when the URL has no path.
  if (entry->category_count > 0 && entry->protoport_children == 0 &&
      (!HasCgi(url) || entry->cgi_children == 0 || cgiIgnored) && (url->path_count == 0 || entry->path_children == 0)) {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Immediate match");
    return entry;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "URL not cacheable. children, port, paths, or no categories");
  if (entry->protoport_children > 0) {
    int matched = 0;
    const sq_custom_site* chosen = nullptr;
    _test_protocol_port(handle, text, entry, url, &matched, &chosen, rating_flags, work, work_size);
    // A protocol/port form that matched with categories wins over every CGI and path form of the
    // bare domain.
    if (matched != 0 && chosen != nullptr) return chosen;
  }
  if (!cgiIgnored && entry->cgi_children > 0 && HasCgi(url)) {
    if (const auto* found = LocateSiteForm(handle, text, url, -1, PathCount(url), 0, 0, work, work_size)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching CGI entry");
      return found;
    }
  }
  if (entry->path_children > 0) {
    // Paths go from deepest to shallowest, so a three-segment path tries the forms with 3, 2 and 1
    // segments in that order, and the most specific existing entry wins.
    for (std::int32_t k = PathCount(url); k >= 1; --k)
      if (const auto* found = LocateSiteForm(handle, text, url, 0, k, 0, 0, work, work_size)) {
        SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching path entry");
        return found;
      }
  }
  // With no child matched, the domain entry stands only if it has categories; null lets the caller
  // go on to the parent domain.
  return entry->category_count > 0 ? entry : nullptr;
}

// The search parameter of a search site: the first CGI parameter whose name's digest is the
// entry's.
void FindSearchParameter(sq_handle* handle, const sq_url* url, const sq_custom_site& entry, const char** out_parameter,
                         std::int32_t* out_length) {
  for (const char* parameter = url->Cgi(); *parameter != '\0';) {
    const char* equals = std::strchr(parameter, '=');
    const char* amp = std::strchr(parameter, '&');
    // The walk ends, rather than skipping ahead, at the first parameter with no '=' before its
    // '&', as in "q&x=1".
    if (equals == nullptr || (amp != nullptr && amp < equals)) return;
    Drel_Md5Context context;
    Drel_Md5Init(&context);
    Drel_Md5Update(&context, parameter, static_cast<std::uint32_t>(equals - parameter));
    unsigned char digest[kDigestSize];
    Drel_Md5Final(digest, &context);
    // All 16 digest bytes of the name, the bytes before '=', must equal the entry's. The outputs
    // point into the URL's own CGI text, so "q=cats&x=1" with a match on "q" gives the text's
    // start and length 1.
    if (std::memcmp(digest, entry.search_parameter_hash, kDigestSize) == 0) {
      *out_parameter = parameter;
      *out_length = static_cast<std::int32_t>(equals - parameter);
      SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Custom search site cgi pointer: %p, len: %d",
               static_cast<const void*>(parameter), *out_length);
      return;
    }
    if (amp == nullptr) return;
    parameter = amp + 1;
  }
}

}  // namespace

bool sq_is_search_site(const sq_categories* categories) noexcept {
  return sq_categories_category_is_member(nullptr, categories, kSearchSiteCategoryA) == 1 ||
         sq_categories_category_is_member(nullptr, categories, kSearchSiteCategoryB) == 1;
}

extern "C" {

const sq_custom_site* _locate_sites_active_hash(sq_handle* handle, const unsigned char* digest) noexcept {
  return LocateLocalEntry(handle, kSitesArea, handle->lists.custom_sites_active, digest);
}

void _test_protocol_port(sq_handle* handle, const char* domain, const sq_custom_site* /*domain_entry*/,
                         const sq_url* url, int* out_matched, const sq_custom_site** out_entry,
                         std::uint32_t rating_flags, char* work, std::size_t work_size) noexcept {
  const bool cgiIgnored = (rating_flags & kRateNoCgiEntries) != 0;
  for (int variant = 0; variant < 3; ++variant) {
    // The variants give scheme/port 1/1, 1/0 and 0/1: both, protocol alone, then port alone.
    const int scheme = variant != 2 ? 1 : 0;
    const int port = variant != 1 ? 1 : 0;
    if (sq_url_format_with_domain(work, work_size, domain, url, 0, 0, scheme, port) != 1) continue;
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Testing url with url match settings: %s", work);
    if (const auto* found = LocateSiteText(handle, work)) {
      // A base-form match is only noted. The search goes on for its CGI and path forms, and a base
      // form found in a later variant replaces it.
      if (found->category_count > 0) {
        SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching domain entry with protocol and/or port.");
        *out_matched = 1;
        *out_entry = found;
      }
      // With no path and no CGI text that counts, no more specific form exists. The first base
      // form found then ends the search, even one without categories.
      if (url->path_count == 0 && (!HasCgi(url) || cgiIgnored)) return;
    }
    // The CGI and path forms are tried even when this variant's base form is not in the table, and
    // the first one found ends the search.
    if (!cgiIgnored && HasCgi(url)) {
      if (const auto* found = LocateSiteForm(handle, domain, url, -1, PathCount(url), scheme, port, work, work_size)) {
        *out_matched = 1;
        *out_entry = found;
        SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching CGI entry with a protocol and/or port.");
        return;
      }
    }
    for (std::int32_t k = PathCount(url); k >= 1; --k)
      if (const auto* found = LocateSiteForm(handle, domain, url, 0, k, scheme, port, work, work_size)) {
        *out_matched = 1;
        *out_entry = found;
        SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching path entry with a protocol and/or port.");
        return;
      }
  }
}

int sq_custom_sites_test(sq_handle* handle, const sq_url* url, sq_categories* categories, int* out_matched,
                         int* out_final, const char** out_parameter, std::int32_t* out_parameter_length,
                         std::uint32_t rating_flags, char* work1, char* work2, std::size_t work_size) noexcept {
  *out_matched = 0;
  *out_final = 0;
  *out_parameter = nullptr;
  *out_parameter_length = 0;
  (void)work2;
  if (url->Domain()[0] == '\0') {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Empty url domain, no match");
    return 0;
  }
  const char* text = FirstSiteText(handle, url);
  const bool addressHost = (url->flags & SQ_URL_IP_HOST) != 0;
  // The read lock is held until return, over every lookup and the copying of the chosen entry's
  // categories; the reset frees the active table only under the write lock.
  drel::ReadLockGuard guard(handle->lists.custom_sites_rwlock.get());
  const sq_custom_site* chosen = nullptr;
  while (text != nullptr && chosen == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Testing url domain (%s)", text);
    if (const auto* entry = LocateSiteText(handle, text)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Found a matching domain entry");
      chosen = ChooseBelowDomain(handle, text, entry, url, rating_flags, work1, work_size);
    } else {
      SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Domain not found in the sites list");
    }
    // An address host is tested on one text only.
    if (chosen != nullptr || addressHost) break;
    const char* dot = std::strchr(text, '.');
    // Other URLs lose one leading label per failed try: "a.b.example.com", then "b.example.com",
    // "example.com", "com", then nothing.
    text = dot != nullptr ? dot + 1 : nullptr;
  }
  // An entry chosen without categories leaves the URL's categories and every output as they were.
  if (chosen == nullptr || chosen->category_count <= 0) return 0;
  *out_matched = 1;
  // The URL's categories are replaced, not merged. On SQ_NOMEM, *out_matched is already 1 and the
  // set holds only part of the entry's categories.
  categories->count = 0;
  for (std::int32_t i = 0; i < chosen->category_count; ++i)
    if (sq_categories_add_category(handle, categories, chosen->categories[i]) != 1) {
      SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Returning SQ_NOMEM");
      return SQ_NOMEM;
    }
  if (chosen->mode == kCustomSiteFinal) *out_final = 1;
  if (sq_is_search_site(categories) && HasCgi(url))
    FindSearchParameter(handle, url, *chosen, out_parameter, out_parameter_length);
  return 0;
}

int sq_custom_sites_reset(sq_handle* handle, std::uint32_t which) noexcept {
  SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Resetting custom sites list for handle %p", static_cast<void*>(handle));
  sq_local_lists& lists = handle->lists;
  // The mutex spans the whole reset. The write lock is taken only around freeing the active table,
  // where it waits out readers holding the read lock.
  drel::MutexGuard guard(lists.custom_sites_lock);
  if (which == kResetActive || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Resetting active list custom sites entries for handle %p",
             static_cast<void*>(handle));
    drel::WriteLockGuard write(lists.custom_sites_rwlock.get());
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Freeing active list (%p)",
             static_cast<void*>(lists.custom_sites_active.entries.get()));
    FreeLocalTable(lists.custom_sites_active);
  }
  if (which == kResetPending || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Resetting the pending custom sites entries for handle %p",
             static_cast<void*>(handle));
    // Each popped pointer is taken as an sq_pending_site and deleted along with the text and
    // categories it owns.
    while (void* node = Drel_ListPopFront(lists.custom_sites_pending.get()))
      std::unique_ptr<sq_pending_site>(static_cast<sq_pending_site*>(node)).reset();
    lists.custom_sites_pending_counters[0] = 0;
    lists.custom_sites_pending_counters[1] = 0;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kSitesArea, "Returning SQ_OK");
  return 0;
}

}  // extern "C"
