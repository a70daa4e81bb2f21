// Parses arbitrary text as a URL (the first byte chooses the case mode) and extracts the URLs
// embedded in its CGI values and path. Each one returned is a valid object unlike the
// others; a failure leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "url_fuzz_support.h"
#include "reputation/sdk/url/sq_url_embedded.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using urlfuzz::Check;
  if (size < 1 || size > 20000) return 0;
  sq_handle* handle = urlfuzz::Handle();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  sq_url* url = nullptr;
  Check(SQ_UrlCreate(handle, &url) == SQ_OK);
  if (sq_url_parse(handle, text.c_str(), nullptr, url, data[0] & 1, 0) == SQ_OK) {
    sq_url** urls = nullptr;
    std::uint32_t count = 0;
    const int result = sq_url_embedded_urls(handle, url, &urls, &count);
    Check(result == SQ_OK);
    Check((count == 0) == (urls == nullptr));
    for (std::uint32_t i = 0; i < count; ++i) {
      urlfuzz::CheckUrl(urls[i]);
      Check(urls[i]->RawUrl() == nullptr);
      for (std::uint32_t j = 0; j < i; ++j) Check(sq_url_equal(urls[i], urls[j]) == 1);
    }
    for (std::uint32_t i = 0; i < count; ++i) Check(SQ_UrlDestroy(handle, &urls[i]) == SQ_OK);
    std::free(urls);
  }
  Check(SQ_UrlDestroy(handle, &url) == SQ_OK);
  return 0;
}
