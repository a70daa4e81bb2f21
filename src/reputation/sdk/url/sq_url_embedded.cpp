#include "reputation/sdk/url/sq_url_embedded.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/url/sq_cgi.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;
using namespace sqsdk::url;

namespace sqsdk::url {
namespace {

constexpr std::uint32_t kInitialSlots = 16;

// What one URL's extraction keeps across its texts (the CGI values and the path): the kept
// URLs by a hash of what sq_url_equal compares, so that a duplicate is found without
// comparing it with every URL kept, and how many candidates were parsed. Each candidate is
// parsed from its place to the end of its text, so a bound on their number keeps the work
// linear in the URL's length.
struct Harvest {
  std::unordered_multimap<std::uint64_t, std::uint32_t> kept;  // hash -> slot
  std::uint32_t parsed = 0;
};

void HashText(std::uint64_t& hash, const char* text) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  for (const char* p = text; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * kPrime;
  hash = (hash ^ 0xFFu) * kPrime;  // a separator no text holds
}

// A hash of the parts sq_url_equal compares: equal URLs hash alike.
std::uint64_t UrlHash(const sq_url& url) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char* part : {url.Scheme(), url.Domain(), url.Port(), url.Cgi()}) HashText(hash, part);
  hash ^= url.path_count;
  for (std::uint32_t i = 0; i < url.path_count; ++i) HashText(hash, url.Segment(i));
  return hash;
}

// Whether the URL in the spare slot equals one kept before it; when not, it is recorded as
// kept in that slot.
bool SeenBefore(sq_url** items, std::uint32_t spare, Harvest& harvest) {
  const std::uint64_t hash = UrlHash(*items[spare]);
  const auto [first, last] = harvest.kept.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (sq_url_equal(items[it->second], items[spare]) == 0) return true;
  harvest.kept.emplace(hash, spare);
  return false;
}

// sq_url_collect_embedded within one URL's harvest: stops at kMaxEmbeddedUrls kept or
// kMaxEmbeddedCandidates parsed.
int CollectInto(const char* text, char* candidate, std::size_t size, sq_handle* handle, sq_url*** urls,
                std::uint32_t* count, std::uint32_t* capacity, Harvest& harvest) {
  const char* cursor = text;
  int result = SQ_OK;
  while (*count < SQ_URL_MAX_EMBEDDED && harvest.parsed < SQ_URL_MAX_EMBEDDED_CANDIDATES &&
         sq_url_next_candidate(&cursor, candidate, size) == 1) {
    ++harvest.parsed;
    sq_url** items = *urls;
    if (sq_url_parse(handle, candidate, nullptr, items[*count], 1, SQ_URL_PARSE_EMBEDDED) != SQ_OK) continue;
    if (SeenBefore(items, *count, harvest)) continue;
    if (++*count == *capacity) {
      Block slots(reinterpret_cast<char*>(items));
      const std::size_t bytes = std::size_t{*capacity} * sizeof(sq_url*);
      const bool grown = ResizeBlock(slots, bytes, RoundUp128(2 * bytes));
      *urls = reinterpret_cast<sq_url**>(slots.release());
      if (!grown) return SQ_NOMEM;
      *capacity *= 2;
    }
    result = SQ_UrlCreate(handle, &(*urls)[*count]);
    if (result != SQ_OK) return result;
  }
  return result;
}

// CollectInto with the allocation failures of the harvest's table reported.
int CollectGuarded(const char* text, char* candidate, std::size_t size, sq_handle* handle, sq_url*** urls,
                   std::uint32_t* count, std::uint32_t* capacity, Harvest& harvest) noexcept {
  try {
    return CollectInto(text, candidate, size, handle, urls, count, capacity, harvest);
  } catch (const std::bad_alloc&) {
    return SQ_NOMEM;
  }
}

// The result array while it is built: kept URLs in slots 0 .. count-1 and the spare in slot
// count. Whatever it still holds when it goes is destroyed.
class EmbeddedUrls {
 public:
  explicit EmbeddedUrls(sq_handle* handle) : handle_(handle) {}
  EmbeddedUrls(const EmbeddedUrls&) = delete;
  EmbeddedUrls& operator=(const EmbeddedUrls&) = delete;
  ~EmbeddedUrls() {
    for (std::uint32_t i = 0; i <= count && i < capacity; ++i)
      if (items()[i] != nullptr) SQ_UrlDestroy(handle_, &items()[i]);
  }

  bool Allocate() {
    slots_ = AllocateBlock(RoundUp128(kInitialSlots * sizeof(sq_url*)));
    capacity = slots_ ? kInitialSlots : 0;
    return capacity != 0;
  }
  sq_url** items() { return reinterpret_cast<sq_url**>(slots_.get()); }
  // Hands the array of the kept URLs over, destroying the spare; null when none was kept.
  sq_url** Release() {
    if (items()[count] != nullptr) SQ_UrlDestroy(handle_, &items()[count]);
    if (count == 0) return nullptr;
    capacity = 0;  // nothing left to destroy
    return reinterpret_cast<sq_url**>(slots_.release());
  }

  Block slots_;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
  Harvest harvest;

 private:
  sq_handle* handle_;
};

// Collects the candidates of a text into the array.
int Collect(sq_handle* handle, const char* text, char* candidate, std::size_t size, EmbeddedUrls& urls) {
  sq_url** items = urls.items();
  const int result = CollectGuarded(text, candidate, size, handle, &items, &urls.count, &urls.capacity, urls.harvest);
  (void)urls.slots_.release();
  urls.slots_.reset(reinterpret_cast<char*>(items));
  return result;
}

// The candidates of every CGI value, in order.
int CollectFromCgi(sq_handle* handle, const sq_url& url, char* text, char* item, char* candidate, std::size_t size,
                   EmbeddedUrls& urls) {
  sq_url_format(&url, text, size, SQ_URL_FMT_CGI, 0, -1);
  const char* cursor = text;
  sq_get_cgi_parm(handle, &cursor, item, size, 0);
  while (item[0] != '\0') {
    sq_get_cgi_value(handle, cursor, item, size, SQ_CGI_DECODE_RESERVED);
    if (item[0] != '\0') {
      const int result = Collect(handle, item, candidate, size, urls);
      if (result != SQ_OK) return result;
    }
    cursor = std::strchr(cursor, '&');
    sq_get_cgi_parm(handle, &cursor, item, size, 0);
  }
  return SQ_OK;
}

int EmbeddedUrlsOf(sq_handle* handle, const sq_url& url, sq_url*** out_urls, std::uint32_t* out_count) {
  if (url.path_count == 0 && url.Cgi()[0] == '\0') return SQ_OK;
  // Three parts of n bytes: the formatted CGI text or path, a parameter's name or value,
  // and the candidate.
  const std::size_t n = std::max(sq_url_format_length(&url, SQ_URL_FMT_CGI), sq_url_format_length(&url, SQ_URL_FMT_PATH)) + 7;
  const Block work = AllocateBlock(RoundUp128(3 * n));
  EmbeddedUrls urls(handle);
  if (!work || !urls.Allocate()) return SQ_NOMEM;
  if (SQ_UrlCreate(handle, &urls.items()[0]) != SQ_OK) return SQ_ERROR;
  char* text = work.get();
  char* item = text + n;
  char* candidate = item + n;
  if (url.Cgi()[0] != '\0') {
    const int result = CollectFromCgi(handle, url, text, item, candidate, n, urls);
    if (result != SQ_OK) return result;
  }
  if (url.path_count != 0) {
    sq_url_format(&url, text, n, SQ_URL_FMT_PATH, SQ_URL_MAX_SEGMENTS, 0);
    sq_cgi_decode(text, SQ_CGI_DECODE_RESERVED);
    const int result = Collect(handle, text, candidate, n, urls);
    if (result != SQ_OK) return result;
  }
  *out_count = urls.count;
  *out_urls = urls.Release();
  return SQ_OK;
}

}  // namespace
}  // namespace sqsdk::url

extern "C" {

int sq_url_collect_embedded(const char* text, char* candidate, std::size_t size, sq_handle* handle, sq_url*** urls,
                            std::uint32_t* count, std::uint32_t* capacity) noexcept {
  // The URLs already in the array count as kept.
  Harvest harvest;
  try {
    for (std::uint32_t i = 0; i < *count; ++i) harvest.kept.emplace(UrlHash(*(*urls)[i]), i);
  } catch (const std::bad_alloc&) {
    return SQ_NOMEM;
  }
  return CollectGuarded(text, candidate, size, handle, urls, count, capacity, harvest);
}

int sq_url_embedded_urls(sq_handle* handle, const sq_url* url, sq_url*** out_urls, std::uint32_t* out_count) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %p, %p, %p)", static_cast<void*>(handle),
                 static_cast<const void*>(url), static_cast<void*>(out_urls), static_cast<void*>(out_count));
  if (out_urls != nullptr) *out_urls = nullptr;
  if (out_count != nullptr) *out_count = 0;
  if (!IsUrl(url) || out_urls == nullptr || out_count == nullptr)
    return TraceFailure(handle, kAreaUrlRating, __func__, "Invalid parameter", SQ_ERROR);
  return TraceExit(handle, kAreaUrlRating, __func__, EmbeddedUrlsOf(handle, *url, out_urls, out_count));
}

}  // extern "C"
