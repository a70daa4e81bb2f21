// Replacing the domain of a URL object in place (base-domain rewriting).
#include <algorithm>
#include <cstring>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/url/sq_url_escape.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;
using namespace sqsdk::url;

namespace {

// Calls `visit` with a reference to every component offset that is set (not 0).
template <class Visit>
void ForEachSetComponent(sq_url& url, Visit visit) {
  for (std::uint32_t* offset : {&url.scheme, &url.user, &url.password, &url.port, &url.cgi})
    if (*offset != 0) visit(*offset);
  for (std::uint32_t i = 0; i < url.path_count; ++i)
    if (url.path[i] != 0) visit(url.path[i]);
}

// Makes room for a domain of `length` characters: moves the components behind the domain
// up as far as needed, growing the buffer first when its end has too little free space.
// False, with the URL unchanged, when the buffer cannot grow.
bool MakeRoom(sq_handle* handle, sq_url& url, std::size_t length) {
  std::size_t next = url.capacity;  // the first component behind the domain, else the end
  ForEachSetComponent(url, [&](std::uint32_t& offset) {
    if (offset > url.domain) next = std::min<std::size_t>(next, offset);
  });
  if (length + 1 <= next - url.domain) return true;
  const std::size_t shift = length + 1 - (next - url.domain);
  std::size_t lastEnd = next;  // one past the terminator of the last component
  ForEachSetComponent(url, [&](std::uint32_t& offset) {
    if (offset >= next) lastEnd = std::max(lastEnd, offset + std::strlen(url.At(offset)) + 1);
  });
  const std::size_t needed = next == url.capacity ? url.domain + length + 1 : lastEnd + shift;
  if (needed > url.capacity) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlObject, "New domain requires larger buffer, reallocating");
    if (!GrowBuffer(url, needed)) return false;
  }
  if (lastEnd > next) {
    std::memmove(url.At(static_cast<std::uint32_t>(next + shift)), url.At(static_cast<std::uint32_t>(next)),
                 lastEnd - next);
    ForEachSetComponent(url, [&](std::uint32_t& offset) {
      if (offset >= next) offset += static_cast<std::uint32_t>(shift);
    });
  }
  return true;
}

// Writes the domain as the parser's upper-case mode would read it: escapes decoded through
// its table, every other character upper-cased; in brackets when it is an IPv6 address.
std::size_t WriteDomain(char* out, const char* text, std::size_t length, bool ipv6) {
  std::size_t written = 0;
  if (ipv6) out[written++] = '[';
  for (std::size_t i = 0; i < length;) {
    if (text[i] == '%') {
      const Escape escape = DecodeEscape(text + i, length - i, kParseUpperCase);
      if (escape.length != 0) {
        out[written++] = escape.value;
        i += escape.length;
        continue;
      }
    }
    out[written++] = UpperAscii(text[i++]);
  }
  if (ipv6) out[written++] = ']';
  out[written] = '\0';
  return written;
}

}  // namespace

extern "C" int SQ_UrlDomainRewrite(sq_handle* handle, sq_url* url, const char* new_domain) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlObject, "args(%p, %p, %p)", static_cast<void*>(handle), static_cast<void*>(url),
                 static_cast<const void*>(new_domain));
  if (!IsUrl(url)) return TraceFailure(handle, kAreaUrlObject, __func__, "Invalid url parameter", SQ_ERROR);
  if (new_domain == nullptr)
    return TraceFailure(handle, kAreaUrlObject, __func__, "Invalid (NULL) new domain parameter", SQ_ERROR);
  const std::size_t textLength = std::strlen(new_domain);
  const bool ipv6 = Drel_IsIPv6String(new_domain) == 1;
  // A URL never parsed has no place for a domain yet: it goes behind the scheme.
  const std::uint32_t domainBefore = url->domain;
  if (url->domain == 0) url->domain = url->scheme + static_cast<std::uint32_t>(std::strlen(url->Scheme())) + 1;
  if (!MakeRoom(handle, *url, textLength + (ipv6 ? 2 : 0))) {
    url->domain = domainBefore;
    return TraceFailure(handle, kAreaUrlObject, __func__, "Unable to allocate more space for URL", SQ_NOMEM);
  }
  const std::size_t written = WriteDomain(url->At(url->domain), new_domain, textLength, ipv6);
  url->tld = url->domain + static_cast<std::uint32_t>(TldOffset(url->Domain(), written));
  url->flags &= ~kIpFlags;
  if (Drel_IsIPv4String(new_domain) == 1)
    url->flags |= SQ_URL_IP_HOST | SQ_URL_IPV4_HOST;
  else if (ipv6)
    url->flags |= SQ_URL_IP_HOST | SQ_URL_IPV6_HOST;
  url->raw_url_set = false;
  url->raw_url.reset();
  url->raw_url_capacity = 0;
  return TraceExit(handle, kAreaUrlObject, __func__, SQ_OK);
}
