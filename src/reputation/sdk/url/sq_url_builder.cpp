/*
 * Carries out the UrlBuilder steps that are not inline: buffer growth with tracing, component
 * starts, domain replacement, escape writing, numeric-host handling, locating the top-level label
 * and reporting malformed text. They all share the builder's output position and the URL's one
 * buffer, in which components sit as offsets. NormaliseAddressHost may rewrite the domain, so
 * SetTld reads the final text only when it runs afterwards.
 */
#include "reputation/sdk/url/sq_url_builder.h"

#include <cstring>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/net/drel_addr.h"

namespace sqsdk::url {

// Traces the planned sizes and then grows; only a failed growth is traced at error level.
bool UrlBuilder::GrowForWrite(std::size_t needed) {
  const std::size_t from = url.capacity;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlObject, "Reallocating buffer (from %d bytes to %d bytes)",
           static_cast<int>(from), static_cast<int>(RoundUp128(needed)));
  if (GrowBuffer(url, needed)) return true;
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlObject, "MemRealloc Failed");
  return false;
}

// Closes the current component with its terminator, steps past it and writes a fresh terminator,
// so the next component starts as an empty string: with out at 10, byte 10 ends the old one and
// the component becomes 11.
bool UrlBuilder::StartComponent(std::uint32_t& component) {
  if (!Ensure(std::size_t{out} + 2)) return false;
  buffer()[out++] = '\0';
  buffer()[out] = '\0';
  component = out;
  return true;
}

// The text and its terminator overwrite the domain from its start, and out lands on that
// terminator, so further writes extend the new domain.
bool UrlBuilder::ReplaceDomain(const char* text) {
  const std::size_t length = std::strlen(text);
  if (!Ensure(std::size_t{url.domain} + length + 1)) return false;
  std::memcpy(url.At(url.domain), text, length + 1);
  out = url.domain + static_cast<std::uint32_t>(length);
  return true;
}

bool UrlBuilder::PutEscape(const char* p, std::size_t left, std::size_t* taken) {
  const Escape escape = DecodeEscape(p, left, table);
  *taken = escape.length;
  return escape.length == 0 || Put(escape.value);
}

bool UrlBuilder::NormaliseAddressHost() {
  // Under SQ_URL_PARSE_NO_IPV4 the host is left alone and gets no address flags.
  if ((options & SQ_URL_PARSE_NO_IPV4) != 0) return true;
  if (embedded()) {
    if (Drel_IsDottedQuad(url.Domain()) == 1) url.flags |= SQ_URL_IP_HOST | SQ_URL_IPV4_HOST;
    return true;
  }
  std::uint32_t address = 0;
  if (Drel_IPv4StringToBinary(url.Domain(), &address) != 1) return true;
  url.flags |= SQ_URL_IP_HOST | SQ_URL_IPV4_HOST;
  // Sixteen bytes hold the longest dotted quad and its terminator.
  char text[16];
  Drel_IPv4ToString(address, text, sizeof text);
  return ReplaceDomain(text);
}

void UrlBuilder::SetTld() {
  url.tld = url.domain + static_cast<std::uint32_t>(TldOffset(url.Domain(), std::strlen(url.Domain())));
}

int UrlBuilder::Invalid(const char* message) {
  const std::uint32_t level = embedded() ? SQ_LOG_INFO : SQ_LOG_ERROR;
  SQ_TRACE(handle, level, kAreaUrlObject, "%s", message);
  return SQ_URL_INVALID;
}

}  // namespace sqsdk::url
