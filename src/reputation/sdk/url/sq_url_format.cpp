/*
 * Writes chosen components of a URL object as text, gives a size that text fits in, copies its CGI
 * text, looks up default ports and compares URL objects. sq_url_format drives WriteHead, WritePath
 * and WriteCgi in that order over one TextWriter, whose running count makes one size check cover
 * everything written so far. sq_url_format_with_domain puts a given domain text between a
 * scheme-only pass and a second pass for port, path and CGI text.
 */
#include "reputation/sdk/url/sq_url_format.h"

#include <algorithm>
#include <cstring>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk::url;

namespace {

// Appends to the destination, counting first what each step needs: a step whose count
// reaches the size fails before it writes.
class TextWriter {
 public:
  // The destination starts as an empty text, so a failure at any later step leaves a terminated
  // prefix.
  TextWriter(char* destination, std::size_t size) : destination_(destination), size_(size) { destination_[0] = '\0'; }

  bool Need(std::size_t bytes) {
    needed_ += bytes;
    // Strictly less, so the terminator always fits: with size 10, Need(9) passes and a further
    // Need(1) fails.
    return needed_ < size_;
  }
  void Put(const char* text, std::size_t length) {
    std::memcpy(destination_ + written_, text, length);
    written_ += length;
    destination_[written_] = '\0';
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }

  std::size_t written() const { return written_; }
  char* end() { return destination_ + written_; }
  std::size_t room() const { return size_ - written_; }
  void TruncateTo(std::size_t length) {
    written_ = length;
    destination_[written_] = '\0';
  }

 private:
  char* destination_;
  std::size_t size_;
  std::size_t needed_ = 0;
  std::size_t written_ = 0;
};

// The port to write: the URL's, else the scheme's default unless defaults are off.
const char* PortText(const sq_url& url, std::uint32_t flags) {
  if (url.Port()[0] != '\0' || (flags & SQ_URL_FMT_NO_DEFAULTS) != 0) return url.Port();
  return sq_url_default_port(url.Scheme());
}

bool WriteHead(const sq_url& url, std::uint32_t flags, TextWriter& out) {
  if ((flags & SQ_URL_FMT_SCHEME) != 0) {
    const std::size_t length = std::strlen(url.Scheme());
    if (length != 0) {
      if (!out.Need(length + 3)) return false;
      out.Put(url.Scheme(), length);
      out.Put("://");
    } else if ((flags & SQ_URL_FMT_NO_DEFAULTS) == 0) {
      if (!out.Need(8)) return false;
      out.Put("HTTPS://");
    }
  }
  if ((flags & SQ_URL_FMT_USER) != 0 && url.User()[0] != '\0') {
    // The extra byte counts the '@' that closes the user info; the password's extra byte counts
    // its ':'.
    if (!out.Need(std::strlen(url.User()) + 1)) return false;
    out.Put(url.User());
    if ((flags & SQ_URL_FMT_PASSWORD) != 0 && url.Password()[0] != '\0') {
      if (!out.Need(std::strlen(url.Password()) + 1)) return false;
      out.Put(":");
      out.Put(url.Password());
    }
    out.Put("@");
  }
  if ((flags & SQ_URL_FMT_DOMAIN) != 0) {
    if (!out.Need(std::strlen(url.Domain()))) return false;
    out.Put(url.Domain());
  }
  if ((flags & SQ_URL_FMT_PORT) != 0) {
    const char* port = PortText(url, flags);
    if (port[0] != '\0') {
      if (!out.Need(std::strlen(port) + 1)) return false;
      out.Put(":");
      out.Put(port);
    }
  }
  return true;
}

bool WritePath(const sq_url& url, std::uint32_t flags, std::int32_t max_segments, TextWriter& out) {
  // A negative max_segments writes no segment, as 0 does.
  const std::uint32_t count = std::min(url.path_count, static_cast<std::uint32_t>(std::max(max_segments, 0)));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t length = std::strlen(url.Segment(i));
    // An empty segment is still counted but writes nothing, not even its '/'.
    if (!out.Need(length + 1)) return false;
    if (length == 0) continue;
    // When the flags ask for the path alone, the first segment gets no leading '/'.
    if (i != 0 || flags != SQ_URL_FMT_PATH) out.Put("/");
    out.Put(url.Segment(i), length);
  }
  // count is 0 both for a URL without segments and for max_segments <= 0; either way ROOT_SLASH
  // writes "/".
  if (count == 0 && (flags & SQ_URL_FMT_ROOT_SLASH) != 0) {
    if (!out.Need(1)) return false;
    out.Put("/");
  }
  return true;
}

bool WriteCgi(const sq_url& url, std::int32_t max_parameters, TextWriter& out) {
  const std::size_t start = out.written();
  // A CGI text that starts with '#' is written without a '?'.
  if (url.Cgi()[0] != '#') {
    // Room for the '?' and a terminator; the CGI copy then makes its own size check.
    if (out.room() < 2) return false;
    out.Put("?");
  }
  if (sq_url_cgi_copy(out.end(), out.room(), &url, max_parameters) != 1) return false;
  // The copy lands behind the writer's end without advancing it, so nothing may be written after
  // this step; an empty copy also drops the '?' just written.
  if (out.end()[0] == '\0') out.TruncateTo(start);
  return true;
}

std::size_t LengthWithSeparator(const char* text) {
  const std::size_t length = std::strlen(text);
  return length == 0 ? 0 : length + 1;
}

}  // namespace

extern "C" {

int sq_url_format(const sq_url* url, char* destination, std::size_t size, std::uint32_t flags,
                  std::int32_t max_segments, std::int32_t max_parameters) noexcept {
  if (!IsUrl(url) || destination == nullptr || size == 0) return 0;
  TextWriter out(destination, size);
  if (!WriteHead(*url, flags, out)) return 0;
  if ((flags & SQ_URL_FMT_PATH) != 0 && !WritePath(*url, flags, max_segments, out)) return 0;
  // max_parameters 0 or an empty CGI text writes no CGI part, and so no lone '?'.
  if ((flags & SQ_URL_FMT_CGI) != 0 && max_parameters != 0 && url->Cgi()[0] != '\0' &&
      !WriteCgi(*url, max_parameters, out))
    return 0;
  return 1;
}

std::size_t sq_url_format_length(const sq_url* url, std::uint32_t flags) noexcept {
  if (!IsUrl(url)) return 0;
  std::size_t sum = 0;
  if ((flags & SQ_URL_FMT_SCHEME) != 0) {
    const std::size_t length = std::strlen(url->Scheme());
    sum += length != 0 ? length + 3 : (flags & SQ_URL_FMT_NO_DEFAULTS) != 0 ? 0 : 9;
  }
  if ((flags & SQ_URL_FMT_USER) != 0) {
    sum += LengthWithSeparator(url->User());
    if ((flags & SQ_URL_FMT_PASSWORD) != 0) sum += LengthWithSeparator(url->Password());
  }
  if ((flags & SQ_URL_FMT_DOMAIN) != 0) sum += std::strlen(url->Domain());
  if ((flags & SQ_URL_FMT_PORT) != 0) sum += LengthWithSeparator(PortText(*url, flags));
  if ((flags & SQ_URL_FMT_PATH) != 0) {
    if (url->path_count == 0) sum += 1;
    // Every segment is counted with its '/' whatever max_segments the format call gets, so the
    // result bounds any segment count.
    for (std::uint32_t i = 0; i < url->path_count; ++i) sum += std::strlen(url->Segment(i)) + 1;
  }
  if ((flags & SQ_URL_FMT_CGI) != 0) sum += LengthWithSeparator(url->Cgi());
  return sum == 0 ? 0 : sum + 1;
}

int sq_url_cgi_copy(char* destination, std::size_t size, const sq_url* url, std::int32_t count) noexcept {
  if (destination == nullptr || !IsUrl(url) || count < -1) return 0;
  const char* text = url->Cgi();
  std::size_t length = 0;
  if (count == -1) {
    length = std::strlen(text);
  } else if (count > 0) {
    std::int32_t ampersands = 0;
    for (; text[length] != '\0'; ++length) {
      // The loop stops on the n-th '&', which is left out: for "a=1&b=2&c=3" and count 2 the copy
      // is "a=1&b=2"; a count above the number of '&' copies the whole text.
      if (text[length] == '&' && ++ampersands == count) break;
    }
  }
  // count 0 copies an empty text, which still needs one byte.
  if (size < length + 1) return 0;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
  return 1;
}

int sq_url_format_with_domain(char* destination, std::size_t size, const char* domain, const sq_url* url,
                              std::int32_t max_parameters, std::int32_t max_segments, int with_scheme,
                              int with_port) noexcept {
  if (destination == nullptr || size == 0 || domain == nullptr || !IsUrl(url)) return 0;
  destination[0] = '\0';
  if (with_scheme != 0 && sq_url_format(url, destination, size, SQ_URL_FMT_SCHEME, 0, 0) != 1) return 0;
  std::size_t written = std::strlen(destination);
  const std::size_t length = std::strlen(domain);
  // >= keeps a byte for the terminator copied with the domain.
  if (written + length >= size) return 0;
  std::memcpy(destination + written, domain, length + 1);
  written += length;
  // These flags also hold CGI, so they are never the path flag alone and the first segment keeps
  // its '/'; with_port and no port of its own gives the scheme's default, as ":443" for "https".
  const std::uint32_t flags = SQ_URL_FMT_PATH | SQ_URL_FMT_CGI | (with_port != 0 ? SQ_URL_FMT_PORT : 0);
  return sq_url_format(url, destination + written, size - written, flags, max_segments, max_parameters);
}

const char* sq_url_default_port(const char* scheme) noexcept {
  static constexpr struct {
    const char* scheme;
    const char* port;
  } kPorts[] = {{"http", "80"}, {"https", "443"}, {"ftp", "21"}, {"sftp", "115"}, {"news", "119"}, {"gopher", "70"}};
  if (scheme == nullptr) return "";
  for (const auto& entry : kPorts)
    if (Drel_StrICmp(scheme, entry.scheme) == 0) return entry.port;
  return "";
}

int sq_url_equal(const sq_url* a, const sq_url* b) noexcept {
  // An invalid URL on either side counts as different.
  if (!IsUrl(a) || !IsUrl(b)) return 1;
  const auto same = [](const char* x, const char* y) { return std::strcmp(x, y) == 0; };
  if (!same(a->Scheme(), b->Scheme()) || !same(a->Domain(), b->Domain()) || !same(a->Port(), b->Port()) ||
      !same(a->Cgi(), b->Cgi()) || a->path_count != b->path_count)
    return 1;
  for (std::uint32_t i = 0; i < a->path_count; ++i)
    if (!same(a->Segment(i), b->Segment(i))) return 1;
  return 0;
}

int sq_url_raw_usable(const sq_url* url, int* out_usable) noexcept {
  if (!IsUrl(url) || out_usable == nullptr) return 0;
  *out_usable = url->RawUrl() != nullptr && (url->flags & SQ_URL_HAS_USERINFO) == 0 ? 1 : 0;
  return 1;
}

}  // extern "C"
