// The URL parser's single pass over the characters: a small state machine that splits
// scheme, user info, domain, port, path segments and CGI text while it writes them.
#include <array>
#include <cstring>
#include <string_view>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/url/sq_url_builder.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace sqsdk::url {
namespace {

// The characters that may mean more than themselves in some state; every other character
// is written as it is (upper-cased in upper-case mode), in runs.
constexpr std::array<bool, 256> MakeSpecialCharacters() {
  std::array<bool, 256> special{};
  for (const char c : std::string_view("%~:@[]/\\#?")) special[static_cast<unsigned char>(c)] = true;
  return special;
}
constexpr std::array<bool, 256> kSpecialCharacters = MakeSpecialCharacters();

class UrlTextParser {
 public:
  UrlTextParser(UrlBuilder& builder, const char* text, std::size_t length)
      : b_(builder), url_(builder.url), text_(text), n_(length) {}

  int Run();

 private:
  enum class State { kStart, kHost, kHostAfterUserinfo, kPath, kCgi };
  enum class Bracket { kNone, kOpen, kClosed };

  // The character k of the text, or NUL past its end.
  char CharAt(std::size_t k) const { return k < n_ ? text_[k] : '\0'; }
  bool InHost() const { return state_ == State::kStart || state_ == State::kHost || state_ == State::kHostAfterUserinfo; }
  // What ends a path step: the end of the text, '#', '/', '?' or '\' (LF, CR and space
  // already ended the text).
  bool IsSeparator(std::size_t k) const {
    const char c = CharAt(k);
    return c == '\0' || c == '#' || c == '/' || c == '?' || c == '\\';
  }
  int Memory() const { return SQ_NOMEM; }

  int Ordinary(char c);
  int OrdinaryRun();
  int Percent();
  int Colon();
  int AtSign();
  int OpenBracket();
  int CloseBracket();
  int Slash();
  int PathSlash();
  int CgiStart(char c);
  int FinishHost();
  int EndOfHost();
  int PortCheck();
  bool StartSegment();

  UrlBuilder& b_;
  sq_url& url_;
  const char* const text_;
  const std::size_t n_;
  std::size_t i_ = 0;
  State state_ = State::kStart;
  Bracket bracket_ = Bracket::kNone;
  std::uint32_t bracketAt_ = 0;
  bool portStarted_ = false;
};

int UrlTextParser::Run() {
  while (i_ < n_) {
    const char c = text_[i_];
    int result = 0;
    switch (c) {
      case '%': result = state_ == State::kCgi ? Ordinary(c) : Percent(); break;
      case '~':
        if (state_ == State::kPath) url_.flags |= SQ_URL_TILDE_PATH;
        result = Ordinary(c);
        break;
      case ':': result = InHost() && bracket_ != Bracket::kOpen ? Colon() : Ordinary(c); break;
      case '@': result = InHost() ? AtSign() : Ordinary(c); break;
      case '[': result = InHost() ? OpenBracket() : Ordinary(c); break;
      case ']': result = InHost() ? CloseBracket() : Ordinary(c); break;
      case '/':
      case '\\': result = Slash(); break;
      case '#':
      case '?': result = state_ == State::kCgi ? Ordinary(c) : CgiStart(c); break;
      default: result = OrdinaryRun(); break;
    }
    if (result != SQ_OK) return result;
  }
  if (InHost()) {
    const int result = FinishHost();
    if (result != SQ_OK) return result;
  }
  if (url_.Domain()[0] == '\0') return b_.Invalid("Empty domain in the URL");
  if (url_.path_count == 0)
    url_.flags |= SQ_URL_NO_PATH;
  else if (std::strchr(url_.Segment(url_.path_count - 1), '.') != nullptr)
    url_.flags |= SQ_URL_PATH_EXT;
  else
    url_.flags |= SQ_URL_PATH_NO_EXT;
  return SQ_OK;
}

int UrlTextParser::Ordinary(char c) {
  ++i_;
  return b_.PutCased(c) ? SQ_OK : Memory();
}

// The character at i_ and the ordinary ones after it, in one write.
int UrlTextParser::OrdinaryRun() {
  std::size_t end = i_ + 1;
  while (end < n_ && !kSpecialCharacters[static_cast<unsigned char>(text_[end])]) ++end;
  const std::size_t length = end - i_;
  if (!b_.Ensure(std::size_t{b_.out} + length + 1)) return Memory();
  char* out = b_.buffer() + b_.out;
  const char* in = text_ + i_;
  if (b_.upper) {
    for (std::size_t k = 0; k < length; ++k) out[k] = UpperAscii(in[k]);
  } else {
    std::memcpy(out, in, length);
  }
  out[length] = '\0';
  b_.out += static_cast<std::uint32_t>(length);
  i_ = end;
  return SQ_OK;
}

int UrlTextParser::Percent() {
  std::size_t taken = 0;
  if (!b_.PutEscape(text_ + i_, n_ - i_, &taken)) return Memory();
  if (taken == 0) return Ordinary('%');
  if (state_ == State::kPath && b_.buffer()[b_.out - 1] == '~') url_.flags |= SQ_URL_TILDE_PATH;
  i_ += taken;
  return SQ_OK;
}

int UrlTextParser::Colon() {
  const char next = CharAt(i_ + 1);
  if (state_ == State::kStart && next == '/' && CharAt(i_ + 2) == '/') {
    // A port text already started cannot be part of a scheme.
    if (portStarted_) return b_.Invalid("More than 2 colons in the URL before the end of the domain");
    url_.scheme = url_.domain;
    i_ += 3;
    state_ = State::kHost;
    return b_.StartComponent(url_.domain) ? SQ_OK : Memory();
  }
  if (state_ == State::kStart && (next == '/' || next == '\\')) return b_.Invalid("No domain in the URL");
  if (state_ != State::kHostAfterUserinfo && portStarted_)
    return b_.Invalid("More than 2 colons in the URL before the end of the domain");
  const int result = EndOfHost();
  if (result != SQ_OK) return result;
  if (!b_.StartComponent(url_.port)) return Memory();
  // After user info the port ends the host part; before it the text so far may still turn
  // out to be a user name and a password.
  if (state_ == State::kHostAfterUserinfo)
    state_ = State::kPath;
  else
    portStarted_ = true;
  ++i_;
  return SQ_OK;
}

int UrlTextParser::AtSign() {
  if (state_ == State::kHostAfterUserinfo) return b_.Invalid("More than one user info in the URL");
  url_.user = url_.domain;
  std::uint32_t next = url_.user + static_cast<std::uint32_t>(std::strlen(url_.User())) + 1;
  if (portStarted_) {
    const std::size_t length = std::strlen(url_.Port());
    std::memmove(url_.At(next), url_.Port(), length + 1);
    url_.password = next;
    next += static_cast<std::uint32_t>(length) + 1;
  }
  url_.port = 0;
  portStarted_ = false;
  if (!b_.Ensure(std::size_t{next} + 2)) return Memory();
  url_.domain = b_.out = next;
  b_.buffer()[next] = '\0';
  url_.flags = (url_.flags & ~kIpFlags) | SQ_URL_HAS_USERINFO;
  state_ = State::kHostAfterUserinfo;
  ++i_;
  return SQ_OK;
}

int UrlTextParser::OpenBracket() {
  if (bracket_ != Bracket::kNone) return b_.Invalid("More than one '[' in the URL");
  bracket_ = Bracket::kOpen;
  bracketAt_ = b_.out;
  return Ordinary('[');
}

int UrlTextParser::CloseBracket() {
  if (bracket_ != Bracket::kOpen) return b_.Invalid("']' without '[' in the URL");
  bracket_ = Bracket::kClosed;
  state_ = State::kHostAfterUserinfo;
  if (b_.embedded()) return Ordinary(']');
  // The address must lie in the domain being read: a '[' in a port or in user info would
  // have the address written over other components.
  if (bracketAt_ < url_.domain || portStarted_) return b_.Invalid("Invalid IPv6 address in the URL");
  unsigned char address[16];
  if (Drel_IPStringToBinary(DREL_AF_INET6, url_.At(bracketAt_ + 1), address) != 1)
    return b_.Invalid("Invalid IPv6 address in the URL");
  url_.flags |= SQ_URL_IP_HOST;
  bool holdsIpv4 = (address[10] == 0 || address[10] == 0xFF) && (address[11] == 0 || address[11] == 0xFF);
  for (int k = 0; k < 10 && holdsIpv4; ++k) holdsIpv4 = address[k] == 0;
  char text[48];
  Drel_IPToString(DREL_AF_INET6, address, text, sizeof text);
  ++i_;
  if (holdsIpv4 && std::strcmp(text, "0.0.0.1") != 0) {
    url_.flags |= SQ_URL_IPV4_HOST;
    return b_.ReplaceDomain(text) ? SQ_OK : Memory();
  }
  url_.flags |= SQ_URL_IPV6_HOST;
  if (holdsIpv4) {  // the loopback ::1 stays an IPv6 address
    if (!b_.ReplaceDomain("[0:0:0:0:0:0:0:1")) return Memory();
  } else {
    b_.out = bracketAt_ + 1;
    for (const char* c = text; *c != '\0'; ++c)
      if (!b_.Put(*c)) return Memory();
  }
  return b_.Put(']') ? SQ_OK : Memory();
}

int UrlTextParser::Slash() {
  if (b_.out == url_.domain) return b_.Invalid("Empty domain in the URL");
  if (state_ == State::kCgi) return Ordinary(text_[i_]);
  if (InHost()) {
    const int result = FinishHost();
    if (result != SQ_OK) return result;
    state_ = State::kPath;
  }
  return PathSlash();
}

bool UrlTextParser::StartSegment() {
  if (!b_.StartComponent(url_.path[url_.path_count])) return false;
  ++url_.path_count;
  return true;
}

int UrlTextParser::PathSlash() {
  if (IsSeparator(i_ + 1)) {  // an empty segment
    ++i_;
    return SQ_OK;
  }
  if (CharAt(i_ + 1) == '.' && IsSeparator(i_ + 2)) {  // "/."
    i_ += 2;
    return SQ_OK;
  }
  if (CharAt(i_ + 1) == '.' && CharAt(i_ + 2) == '.' && IsSeparator(i_ + 3)) {
    // "/..": the separator behind the dots goes with them, even a '?' or '#'.
    i_ = std::min(i_ + 4, n_);
    if (url_.path_count == 0) return StartSegment() ? SQ_OK : Memory();
    // The last segment starts again, empty.
    b_.out = url_.path[url_.path_count - 1];
    b_.buffer()[b_.out] = '\0';
    return SQ_OK;
  }
  if (url_.path_count == SQ_URL_MAX_SEGMENTS) return Ordinary('/');
  ++i_;
  return StartSegment() ? SQ_OK : Memory();
}

int UrlTextParser::CgiStart(char c) {
  if (InHost()) {
    const int result = FinishHost();
    if (result != SQ_OK) return result;
  }
  state_ = State::kCgi;
  ++i_;
  if (i_ >= n_) return SQ_OK;  // nothing follows: no CGI text
  url_.flags |= SQ_URL_HAS_CGI;
  if (!b_.StartComponent(url_.cgi)) return Memory();
  return c == '#' && !b_.Put('#') ? Memory() : SQ_OK;
}

int UrlTextParser::FinishHost() { return portStarted_ ? PortCheck() : EndOfHost(); }

int UrlTextParser::EndOfHost() {
  char* domain = url_.At(url_.domain);
  std::size_t length = b_.out - url_.domain;
  if (length > 0 && domain[length - 1] == '.') {
    url_.flags |= SQ_URL_TRAILING_DOT;
    while (length >= 2 && domain[length - 2] == '.') --length;
    b_.out = url_.domain + static_cast<std::uint32_t>(length);
    domain[length] = '\0';
  }
  if (!b_.NormaliseAddressHost()) return Memory();
  b_.SetTld();
  // What follows the domain goes to the end of the buffer, so that the free space stays
  // directly behind the domain.
  const auto gap = static_cast<std::int64_t>(url_.capacity - b_.out) - static_cast<std::int64_t>(n_ - i_) - 2;
  if (gap > 0) {
    b_.out += static_cast<std::uint32_t>(gap);
    b_.buffer()[b_.out] = '\0';
  }
  return SQ_OK;
}

int UrlTextParser::PortCheck() {
  if (sq_url_port_is_numeric(url_.Port(), url_.At(b_.out)) == 1) return SQ_OK;
  if (b_.embedded()) {
    SQ_TRACE(b_.handle, SQ_LOG_INFO, kAreaUrlObject,
             "Port value '%s' is not numeric, ignoring port value on this embedded URL", url_.Port());
    url_.port = 0;
    return SQ_OK;
  }
  SQ_TRACE(b_.handle, SQ_LOG_ERROR, kAreaUrlObject, "Port value '%s' is not numeric", url_.Port());
  return SQ_URL_INVALID;
}

}  // namespace

int ParseUrlText(UrlBuilder& builder, const char* text, std::size_t length) {
  return UrlTextParser(builder, text, length).Run();
}

}  // namespace sqsdk::url
