// sq_url_parse: the checks of its arguments, the object's reset, and what it keeps besides
// the components (the Host header and the raw text).
#include "reputation/sdk/url/sq_url_parse.h"

#include <cstring>
#include <limits>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/url/sq_url_builder.h"

using namespace sqsdk;
using namespace sqsdk::url;

namespace sqsdk::url {
namespace {

// The text ends at its first LF, CR, space or terminator.
std::size_t UrlTextLength(const char* text) {
  // An empty text gives 0, which Parse reports as invalid.
  std::size_t n = 0;
  while (text[n] != '\0' && text[n] != '\n' && text[n] != '\r' && text[n] != ' ') ++n;
  return n;
}

// Every component but the scheme is empty; the default scheme is at byte 1 and the domain
// starts at byte 7.
void ResetUrl(sq_url& url, bool upper) {
  // Eight bytes, the literal's own terminator included: byte 0 is NUL, so each component set to
  // offset 0 below reads as empty; the scheme runs from byte 1 and byte 7 is the empty domain.
  std::memcpy(url.At(0), upper ? "\0HTTPS\0" : "\0https\0", 8);
  url.scheme = 1;
  url.user = url.password = url.port = url.cgi = url.tld = 0;
  url.domain = 7;
  url.path_count = 0;
  url.flags = 0;
  // The Host header block may not have been allocated yet.
  if (url.host_header) url.host_header[0] = '\0';
  url.raw_url_set = false;
}

// Keeps the Host header up to its first ':', upper-cased in upper-case mode.
bool KeepHostHeader(sq_url& url, const char* host, bool upper) {
  // For "a.test:8080" the length is 6; without a ':' it is the whole text.
  const std::size_t length = std::strcspn(host, ":");
  if (url.host_header_capacity < length + 1) {
    const std::size_t capacity = RoundUp128(length + 1);
    // The capacity field holds 32 bits, so a larger rounded size is refused like a failed
    // allocation.
    if (capacity > std::numeric_limits<std::uint32_t>::max() ||
        !ResizeBlock(url.host_header, url.host_header_capacity, capacity))
      return false;
    url.host_header_capacity = static_cast<std::uint32_t>(capacity);
  }
  char* out = url.host_header.get();
  for (std::size_t i = 0; i < length; ++i) out[i] = upper ? UpperAscii(host[i]) : host[i];
  out[length] = '\0';
  return true;
}

bool KeepRawText(sq_url& url, const char* text, std::size_t length) {
  if (url.raw_url_capacity < length + 1) {
    const std::size_t capacity = RoundUp128(length + 1);
    // On a failed resize the old block and capacity stay, and raw_url_set stays false from the
    // reset.
    if (!ResizeBlock(url.raw_url, url.raw_url_capacity, capacity)) return false;
    url.raw_url_capacity = static_cast<std::uint32_t>(capacity);
  }
  std::memcpy(url.raw_url.get(), text, length);
  url.raw_url[length] = '\0';
  url.raw_url_set = true;
  return true;
}

int Parse(sq_handle* handle, const char* text, const char* host_header, sq_url& url, bool upper,
          std::uint32_t options) {
  const std::size_t n = UrlTextLength(text);
  // A text found inside another URL is only a candidate: what is wrong with it is no error.
  const std::uint32_t errorLevel = (options & SQ_URL_PARSE_EMBEDDED) != 0 ? SQ_LOG_INFO : SQ_LOG_ERROR;
  if (n == 0) {
    SQ_TRACE(handle, errorLevel, kAreaUrlObject, "Url string size is 0");
    return SQ_URL_INVALID;
  }
  if (n > SQ_URL_MAX_LENGTH) {
    SQ_TRACE(handle, errorLevel, kAreaUrlObject, "Url string size is too long: %d",
             n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
    return SQ_URL_TOO_LONG;
  }
  // The buffer is kept at least 64 bytes longer than the text; the trace shows that size rounded
  // up to a multiple of 128.
  if (url.capacity < n + 64) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlObject, "Reallocating buffer (from %d bytes to %d bytes)",
             static_cast<int>(url.capacity), static_cast<int>(RoundUp128(n + 64)));
    if (!GrowBuffer(url, n + 64)) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlObject, "MemRealloc Failed");
      return SQ_NOMEM;
    }
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlObject, "Parsing url (%.*s)", static_cast<int>(n), text);
  // The reset comes after the growth, which leaves at least 65 bytes (n is at least 1) for the 8
  // it writes.
  ResetUrl(url, upper);
  int result = SQ_OK;
  // The prefix is matched without case; the news parser writes its scheme at the domain's offset
  // 7, over the default's empty domain.
  if (n >= 5 && Drel_StrNICmp(text, "news:", 5) == 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlObject, "Parsing as news");
    result = sq_url_news_parse(handle, url.domain, n, text, host_header, &url, upper ? 1 : 0, options);
  } else {
    UrlBuilder builder(handle, url, upper, options);
    // Output starts at the domain's offset, behind the default scheme.
    builder.out = url.domain;
    result = ParseUrlText(builder, text, n);
  }
  // A failed parse keeps no Host header and no raw text.
  if (result != SQ_OK) return result;
  if (host_header != nullptr && !KeepHostHeader(url, host_header, upper)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlObject, "MemRealloc of Host Header Failed");
    return SQ_NOMEM;
  }
  // An embedded parse keeps no raw text, so raw_url_set stays false.
  if ((options & SQ_URL_PARSE_EMBEDDED) == 0 && !KeepRawText(url, text, n)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlObject, "MemRealloc of raw URL failed");
    return SQ_NOMEM;
  }
  return SQ_OK;
}

}  // namespace
}  // namespace sqsdk::url

extern "C" {

int sq_url_parse(sq_handle* handle, const char* text, const char* host_header, sq_url* url, int upper,
                 std::uint32_t options) noexcept {
  // The handle is checked before the entry trace that uses it.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlObject, "args(%p, %p, %p, %p, %d, 0x%x)", static_cast<void*>(handle),
                 static_cast<const void*>(text), static_cast<const void*>(host_header), static_cast<void*>(url), upper,
                 options);
  if (!IsUrl(url)) return TraceFailure(handle, kAreaUrlObject, __func__, "Invalid parsed url parameter", SQ_ERROR);
  if (text == nullptr)
    return TraceFailure(handle, kAreaUrlObject, __func__, "Invalid (NULL) url string parameter", SQ_ERROR);
  return TraceExit(handle, kAreaUrlObject, __func__, Parse(handle, text, host_header, *url, upper != 0, options));
}

int sq_url_port_is_numeric(const char* port, const char* end) noexcept {
  if (port == nullptr) return 0;
  // A null end leaves only the terminator to stop the scan: "80a" gives 0, but 1 when end points
  // at its 'a'; an empty text gives 1.
  for (const char* c = port; *c != '\0' && (end == nullptr || c < end); ++c)
    if (*c < '0' || *c > '9') return 0;
  return 1;
}

}  // extern "C"
