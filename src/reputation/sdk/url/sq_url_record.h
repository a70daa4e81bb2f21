// The URL object's record. Every component is a terminated string inside one owned buffer,
// held as its offset there: offset 0 is byte 0, always NUL, the empty string that every
// absent component shares. Offsets make copying, growing and rewriting a matter of moving
// bytes; nothing needs rebasing.
//
// Invariants: every offset is below `capacity`; buffer[0] and buffer[capacity - 1] are NUL
// (so every component ends inside the buffer); component strings do not overlap; after a
// parse the components behind the domain sit at the end of the buffer, leaving the bytes
// directly behind the domain's terminator free for a longer domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/url/sq_url.h"
#include "reputation/sdk/url/sq_url_memory.h"

namespace sqsdk::url {
inline constexpr std::uint32_t kUrlMagic = 0x5A525552;  // "ZRUR"
inline constexpr std::uint32_t kInitialCapacity = 128;
inline constexpr std::uint32_t kIpFlags = SQ_URL_IP_HOST | SQ_URL_IPV4_HOST | SQ_URL_IPV6_HOST;
}  // namespace sqsdk::url

struct sq_url {
  std::uint32_t magic = 0;
  std::uint32_t capacity = 0;
  sqsdk::url::Block buffer;
  std::uint32_t scheme = 0;
  std::uint32_t user = 0;
  std::uint32_t password = 0;
  std::uint32_t domain = 0;
  std::uint32_t port = 0;
  std::uint32_t path[SQ_URL_MAX_SEGMENTS] = {};
  std::uint32_t path_count = 0;
  std::uint32_t cgi = 0;
  std::uint32_t tld = 0;
  std::uint32_t flags = 0;
  // The caller's Host header without its port, or null.
  sqsdk::url::Block host_header;
  std::uint32_t host_header_capacity = 0;
  // The text exactly as parsed while raw_url_set; the block is kept for the next parse.
  sqsdk::url::Block raw_url;
  std::uint32_t raw_url_capacity = 0;
  bool raw_url_set = false;

  const char* At(std::uint32_t offset) const { return buffer.get() + offset; }
  char* At(std::uint32_t offset) { return buffer.get() + offset; }
  const char* Scheme() const { return At(scheme); }
  const char* User() const { return At(user); }
  const char* Password() const { return At(password); }
  const char* Domain() const { return At(domain); }
  const char* Port() const { return At(port); }
  const char* Segment(std::uint32_t i) const { return At(path[i]); }
  const char* Cgi() const { return At(cgi); }
  const char* Tld() const { return At(tld); }
  const char* HostHeader() const { return host_header.get(); }
  const char* RawUrl() const { return raw_url_set ? raw_url.get() : nullptr; }
};

namespace sqsdk::url {

// A URL object that carries the magic (null gives false).
inline bool IsUrl(const sq_url* url) { return url != nullptr && url->magic == kUrlMagic; }

// Grows the buffer to at least `needed` bytes (a multiple of 128); false, unchanged, when
// memory is short.
bool GrowBuffer(sq_url& url, std::size_t needed) noexcept;

// The start of the last label of the domain text [domain, domain + length): after its last
// '.', one trailing '.' not counted; the domain itself when it holds no other '.'.
std::size_t TldOffset(const char* domain, std::size_t length) noexcept;

}  // namespace sqsdk::url
