// Parses arbitrary text as a URL in both case modes with every option set, with and without
// a Host header, then formats the result with every flag set, copies it and rewrites its
// domain. The first byte chooses the mode, the options and whether the next bytes up to a
// NUL are the Host header; the rest is the URL text. Hostile text gets 20 or 21, never a read
// or write outside a buffer, and the object stays usable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "url_fuzz_support.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

using urlfuzz::Check;
using urlfuzz::CheckUrl;

struct OwnedUrl {
  OwnedUrl() { Check(SQ_UrlCreate(urlfuzz::Handle(), &url) == SQ_OK); }
  ~OwnedUrl() { Check(SQ_UrlDestroy(urlfuzz::Handle(), &url) == SQ_OK); }
  OwnedUrl(const OwnedUrl&) = delete;
  OwnedUrl& operator=(const OwnedUrl&) = delete;
  sq_url* url = nullptr;
};

// Every format of the URL fits in the length its bound gives, and a smaller destination is
// never written past (the heap block is exactly its size).
void CheckFormats(const sq_url* url) {
  for (std::uint32_t flags = 0; flags < 0x200; ++flags) {
    const std::size_t bound = sq_url_format_length(url, flags);
    if (bound == 0) continue;
    std::vector<char> exact(bound);
    Check(sq_url_format(url, exact.data(), exact.size(), flags, SQ_URL_MAX_SEGMENTS, -1) == 1);
    std::vector<char> half(bound / 2 + 1);
    sq_url_format(url, half.data(), half.size(), flags, static_cast<std::int32_t>(flags % 5), (flags % 4) - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 40000) return 0;
  sq_handle* handle = urlfuzz::Handle();
  const std::uint8_t selector = data[0];
  const int upper = selector & 1;
  const std::uint32_t options = (selector >> 1) & 3;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string host;
  const bool withHost = (selector & 8) != 0;
  if (withHost) {
    const std::size_t end = rest.find('\0');
    host = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  OwnedUrl parsed;
  const int result = sq_url_parse(handle, rest.c_str(), withHost ? host.c_str() : nullptr, parsed.url, upper, options);
  Check(urlfuzz::IsParseResult(result));
  CheckUrl(parsed.url);
  if (result == SQ_OK) {
    if (withHost) Check(parsed.url->HostHeader() != nullptr);
    CheckFormats(parsed.url);
  }
  // Whatever the parse left, the object copies, rewrites and parses again.
  OwnedUrl copy;
  Check(SQ_UrlCopy(handle, parsed.url, copy.url) == SQ_OK);
  CheckUrl(copy.url);
  Check(sq_url_equal(copy.url, parsed.url) == 0);
  Check(SQ_UrlDomainRewrite(handle, copy.url, host.c_str()) == SQ_OK);
  CheckUrl(copy.url);
  if (result == SQ_OK) CheckFormats(copy.url);
  Check(SQ_UrlDomainRewrite(handle, parsed.url, rest.substr(0, rest.size() % 300).c_str()) == SQ_OK);
  CheckUrl(parsed.url);
  Check(sq_url_parse(handle, "http://a.test/p?q", nullptr, parsed.url, upper, 0) == SQ_OK);
  CheckUrl(parsed.url);
  return 0;
}
