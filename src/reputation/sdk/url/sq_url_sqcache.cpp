/*
 * Stores and looks up cached reputation answers under MD5 digests of URL text. An answer flagged
 * as applying to children is stored under the digest of its repFrom text. sq_sqcache_urlsearch
 * finds such answers by formatting candidate texts, one for each combination of scheme/port
 * variant, parent domain and step of the path-and-query state machine. It hashes each candidate
 * and accepts the first hit that carries the flag.
 */
#include "reputation/sdk/url/sq_url_sqcache.h"

#include <cstring>
#include <memory>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

constexpr std::uint32_t kCacheArea = kAreaNetManager;
constexpr int kStateEnd = 6;
// Holds every part a candidate can include, so its length bounds the shared buffer.
constexpr std::uint32_t kLongestUrlFormat =
    SQ_URL_FMT_SCHEME | SQ_URL_FMT_DOMAIN | SQ_URL_FMT_PORT | SQ_URL_FMT_PATH | SQ_URL_FMT_CGI;
constexpr int kStateColonCut = 4;

bool HasQuery(const sq_url* url) { return url->Cgi()[0] != '\0'; }

// The candidate of one step cut at the first ':' after its '?'; false when there is none.
bool CutAtQueryColon(char* text) {
  char* question = std::strchr(text, '?');
  char* colon = question != nullptr ? std::strchr(question, ':') : nullptr;
  if (colon == nullptr) return false;
  *colon = '\0';
  return true;
}

struct TextBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

}  // namespace

extern "C" {

int _sq_add_sqcache_cacheable_or_entry_url(sq_handle* handle, const unsigned char* key,
                                           const sq_attributes* attributes, const sq_categories* categories) noexcept {
  if (!ValidHandle(handle)) return 1;
  if (!sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Invalid attributes");
    return 1;
  }
  if (categories == nullptr || categories->magic != kCategoriesMagic) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Invalid categories");
    return 1;
  }
  if (key == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Invalid entry URL hash");
    return 1;
  }
  // With the flag, the caller's key is replaced by the digest of repFrom, so a later search that
  // formats that text finds the answer.
  unsigned char cacheable[kSqCacheKeySize];
  if ((attributes->resultFlags & SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN) != 0) {
    if (!attributes->repFrom.text || attributes->repFrom.text[0] == '\0') {
      SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "No CACHEABLE_URL supplied but SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN is set");
      return 1;
    }
    Drel_Md5String(attributes->repFrom.text.get(), cacheable, sizeof cacheable);
    key = cacheable;
  }
  const int result = sq_sqcache_add(handle, key, attributes, categories);
  if (result != 0) SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Failed to cache CACHEABLE_URL");
  return result;
}

// Each call returns the next state with the counts the caller formats under it. For three segments
// and a query, the candidates as (segments, parameters) run (0,0), (3,0), (2,0), (1,0), then (3,1)
// twice, the second cut at the ':' after '?', then (3,-1); without a query the walk ends after
// (1,0).
int sq_getnext_urlcache_pathquery_state(sq_handle* /*handle*/, const sq_url* url, int state, std::int32_t* parameters,
                                        std::int32_t* segments) noexcept {
  const auto n = static_cast<std::int32_t>(url->path_count);
  switch (state) {
    case 0:
      *segments = 0;
      *parameters = 0;
      return 1;
    case 1:
      *segments = n;
      *parameters = 0;
      if (n > 0) return 2;
      [[fallthrough]];
    // Shortens the path one segment at a time down to one.
    case 2:
      if (*segments - 1 > 0) {
        --*segments;
        return 2;
      }
      if (HasQuery(url)) {
        *segments = n;
        *parameters = 1;
        return 3;
      }
      --*segments;
      return kStateEnd;
    case 3:
      *segments = n;
      *parameters = 1;
      return kStateColonCut;
    case kStateColonCut:
      *segments = n;
      *parameters = -1;
      return 5;
    default:
      return kStateEnd;
  }
}

int sq_sqcache_urlsearch(sq_handle* handle, const sq_url* url, sq_attributes* attributes, sq_categories* categories,
                         int* out_stale, int* out_refresh_due) noexcept {
  TextBuffer buffer;
  // Rounds the longest text plus its terminator up to a multiple of 128, e.g. a length of 200
  // gives 256.
  buffer.size = ((sq_url_format_length(url, kLongestUrlFormat) + 1 + 127) / 128) * 128;
  try {
    buffer.bytes = std::make_unique<char[]>(buffer.size);
  } catch (...) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Cache: Unable to allocate buffer space");
    return 1;
  }
  char* text = buffer.bytes.get();
  const char* host = url->HostHeader();
  // When the URL's host is an IP address but the Host header names a host, the header is walked
  // instead, with the IP flag dropped so sq_domain_next_level treats it as a name.
  const bool useHost =
      (url->flags & SQ_URL_IP_HOST) != 0 && host != nullptr && host[0] != '\0' && Drel_IsIPString(host) != 1;
  static constexpr struct {
    int scheme;
    int port;
  } kVariants[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  // Variants run from scheme and port, to scheme only, to port only, to neither.
  for (const auto& variant : kVariants) {
    const char* domain = useHost ? host : url->Domain();
    const std::uint32_t walkFlags = useHost ? url->flags & ~SQ_URL_IP_HOST : url->flags;
    if (useHost) SQ_TRACE(handle, SQ_LOG_INFO, kCacheArea, "using host header");
    for (; domain != nullptr; domain = sq_domain_next_level(domain, walkFlags)) {
      std::int32_t parameters = 0;
      std::int32_t segments = 0;
      for (int state = sq_getnext_urlcache_pathquery_state(handle, url, 0, &parameters, &segments);
           state != kStateEnd; state = sq_getnext_urlcache_pathquery_state(handle, url, state, &parameters, &segments)) {
        if (sq_url_format_with_domain(text, buffer.size, domain, url, parameters, segments, variant.scheme,
                                      variant.port) != 1) {
          SQ_TRACE(handle, SQ_LOG_ERROR, kCacheArea, "Cache: Unable to rewrite URL");
          continue;
        }
        // A candidate with no ':' after its '?' would repeat the previous state's text, so it is
        // skipped.
        if (state == kStateColonCut && !CutAtQueryColon(text)) continue;
        SQ_TRACE(handle, SQ_LOG_INFO, kCacheArea, "Cache: Searching for URL: %s", text);
        unsigned char key[kSqCacheKeySize];
        Drel_Md5String(text, key, sizeof key);
        if (sq_sqcache_get(handle, key, attributes, categories, out_stale, out_refresh_due) != 0) continue;
        // A hit without the apply-to-children flag is not accepted; its categories are removed and
        // the search goes on.
        if ((attributes->resultFlags & SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN) != 0) {
          SQ_TRACE(handle, SQ_LOG_INFO, kCacheArea, "Cache: Hit accepted for URL: %s", text);
          return 0;
        }
        SQ_TRACE(handle, SQ_LOG_INFO, kCacheArea, "Cache: Match ignored for URL: %s", text);
        SQ_CategoriesCategoryRemoveAll(handle, categories);
      }
    }
  }
  // Also reached when no candidate hits.
  return 1;
}

}  // extern "C"
