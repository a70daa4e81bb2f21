// news: URLs: the group name's first label is the domain, the others are path segments.
#include <cstring>

#include "reputation/sdk/url/sq_url_builder.h"
#include "reputation/sdk/url/sq_url_parse.h"

using namespace sqsdk::url;

extern "C" int sq_url_news_parse(sq_handle* handle, std::uint32_t position, std::size_t length, const char* text,
                                 const char*, sq_url* url, int upper, std::uint32_t options) noexcept {
  UrlBuilder b(handle, *url, upper != 0, options);
  // Room for "news" and its terminator at the position, and for the empty domain's terminator
  // behind them.
  if (!b.Ensure(std::size_t{position} + 6)) return SQ_NOMEM;
  std::memcpy(url->At(position), upper != 0 ? "NEWS" : "news", 5);
  url->scheme = position;
  url->domain = b.out = position + 5;
  b.buffer()[b.out] = '\0';
  std::size_t i = length >= 7 && text[5] == '/' && text[6] == '/' ? 7 : 5;
  bool inDomain = true;
  while (i < length) {
    const char c = text[i];
    if (c == '%') {
      std::size_t taken = 0;
      if (!b.PutEscape(text + i, length - i, &taken)) return SQ_NOMEM;
      // An escape that decodes nothing falls through, and its '%' is written as it is.
      if (taken != 0) {
        i += taken;
        continue;
      }
    } else if (c == '.' && (inDomain || url->path_count < SQ_URL_MAX_SEGMENTS)) {
      if (inDomain) {
        if (!b.NormaliseAddressHost()) return SQ_NOMEM;
        b.SetTld();
        inDomain = false;
      }
      if (!b.StartComponent(url->path[url->path_count])) return SQ_NOMEM;
      ++url->path_count;
      ++i;
      continue;
    }
    if (!b.PutCased(c)) return SQ_NOMEM;
    ++i;
  }
  // A group name of one label ends its domain at its end.
  if (inDomain) {
    if (!b.NormaliseAddressHost()) return SQ_NOMEM;
    b.SetTld();
  }
  url->flags |= url->path_count != 0 ? SQ_URL_PATH_NO_EXT : SQ_URL_NO_PATH;
  return SQ_OK;
}
