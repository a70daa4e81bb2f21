/*
 * Parses the header block of an HTTP/1.x response from a proxy. It finds where the block ends,
 * copies one header's value, reads the status code and the close flags of Connection and
 * Proxy-Connection, and detects the offered proxy authentication schemes. Every entry point except
 * Drel_HttpHeaderLength reads only the bytes before the first NUL, through TextUpToNul. Header
 * lookups go through FindHeaderValue, which takes only the first case-insensitive match of the
 * name, and only when that match starts a line.
 */
#include "reputation/sdk/net/drel_http.h"

#include <string.h>

#include <algorithm>
#include <string_view>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/net/drel_http_text.h"
#include "reputation/sdk/base/drel_string.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kConnectionValueSize = 32;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The value of the first occurrence of `name` when that occurrence begins a header line
// (after a CR LF, past the status line) and is followed by a colon; npos as position when the
// header counts as absent.
struct HeaderValue {
  std::size_t at = std::string_view::npos;
  std::size_t length = 0;
};

HeaderValue FindHeaderValue(std::string_view text, std::string_view name) {
  const std::size_t at = drel::FindNoCase(text, name);
  // A match must follow a CR LF and at least one status-line character, so it is never at 0, 1 or
  // 2. In "HTTP/1.1 200 OK\r\nConnection: close" it is at 17. Later matches are never tried, so a
  // first match inside another header's value makes the header absent.
  if (at == std::string_view::npos || at < 3 || text[at - 2] != '\r' || text[at - 1] != '\n') return {};
  std::size_t pos = at + name.size();
  while (pos < text.size() && drel::IsAsciiSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  // Anything but a colon: the name was only the start of a longer header name.
  if (pos >= text.size() || text[pos] != ':') return {};
  ++pos;
  // Only blanks and tabs: a line break ends an empty value instead of leading to the next line.
  while (pos < text.size() && IsBlankOrTab(text[pos])) ++pos;
  // The value runs to the first CR or LF; blanks before the line end stay in it.
  std::size_t end = pos;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  // For "Content-Length:  42\r\n", pos skips both blanks and the value is {pos, 2}.
  return {pos, end - pos};
}

}  // namespace

extern "C" {

size_t Drel_HttpHeaderLength(const char* bytes, size_t length) noexcept {
  if (bytes == nullptr) return 0;
  const std::string_view text(bytes, length);
  // Searches the whole length, past any NUL, unlike the other parsers here.
  const std::size_t at = text.find(kHeaderEnd);
  return at == std::string_view::npos ? 0 : at + kHeaderEnd.size();
}

int Drel_HttpHeaderGet(const char* bytes, size_t length, const char* name, char* value, size_t value_size) noexcept {
  // A zero length gives 0 like a missing argument, and value is left untouched.
  if (bytes == nullptr || name == nullptr || value == nullptr || value_size == 0 || length == 0) return 0;
  value[0] = '\0';
  const std::string_view text = drel::TextUpToNul(bytes, length);
  const HeaderValue found = FindHeaderValue(text, name);
  if (found.at == std::string_view::npos) return 1;
  // A value that would exactly fill the buffer is refused. For example, a 30-character value with
  // value_size 31 gives 0, and nothing is copied.
  if (found.length + 1 >= value_size) return 0;
  std::copy_n(text.data() + found.at, found.length, value);
  value[found.length] = '\0';
  return 1;
}

int Drel_HttpParseStatus(const char* bytes, size_t length, int* status, int* close_flag) noexcept {
  if (bytes == nullptr) return 0;
  if (close_flag != nullptr) {
    *close_flag = 0;
    char connection[kConnectionValueSize];
    char proxyConnection[kConnectionValueSize];
    // Either header being too long fails the whole call, even when no status was asked for. When
    // both calls succeed, both buffers are terminated, which may leave them empty, so the
    // comparisons below are on valid strings.
    if (Drel_HttpHeaderGet(bytes, length, "Connection", connection, sizeof connection) == 0 ||
        Drel_HttpHeaderGet(bytes, length, "Proxy-Connection", proxyConnection, sizeof proxyConnection) == 0)
      return 0;
    if (Drel_StrICmp(connection, "close") == 0 || Drel_StrICmp(proxyConnection, "close") == 0) *close_flag = 1;
  }
  if (status == nullptr) return 1;

  const std::string_view text = drel::TextUpToNul(bytes, length);
  if (!text.starts_with("HTTP/")) {
    *status = DREL_HTTP_NOT_HTTP;
    return 0;
  }
  const std::size_t blank = text.find(' ');
  // The status is the digits after the first blank anywhere in the text, so "HTTP/1.1 407 Proxy"
  // gives 407. LeadingNumber caps it at INT_MAX.
  if (blank == std::string_view::npos || blank + 1 >= text.size() || !drel::IsDecimalDigit(text[blank + 1])) {
    *status = DREL_HTTP_NO_STATUS;
    return 0;
  }
  *status = drel::LeadingNumber(text.substr(blank + 1));
  return 1;
}

int Drel_HttpParseProxyAuthSchemes(const char* bytes, size_t length, int* basic, int* ntlm, int* kerberos) noexcept {
  if (bytes == nullptr || basic == nullptr || ntlm == nullptr || kerberos == nullptr) return 0;
  const std::string_view text = drel::TextUpToNul(bytes, length);
  // A scheme counts when its text appears anywhere, case-insensitively, not only at a line start.
  const auto offers = [&](std::string_view header) { return drel::FindNoCase(text, header) != std::string_view::npos; };
  if (offers("Proxy-Authenticate: Basic")) *basic = 1;
  if (offers("Proxy-Authenticate: NTLM")) *ntlm = 1;
  if (offers("Proxy-Authenticate: Kerberos")) *kerberos = 1;
  // Negotiate only sets flags, so it adds to what the earlier checks found.
  if (offers("Proxy-Authenticate: Negotiate")) *ntlm = *kerberos = 1;
  return 1;
}

int Drel_HttpIsSuccess(int status) noexcept { return status >= 200 && status <= 299; }

}  // extern "C"
