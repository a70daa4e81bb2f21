#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/tests/url/url_fixture.h"

namespace {

using sdktest::TakeMessages;
using Strings = std::vector<std::string>;

constexpr std::uint32_t kIpv4 = SQ_URL_IP_HOST | SQ_URL_IPV4_HOST;
constexpr std::uint32_t kIpv6 = SQ_URL_IP_HOST | SQ_URL_IPV6_HOST;
constexpr std::uint32_t kEmbedded = SQ_URL_PARSE_EMBEDDED;

struct ParseCase {
  const char* text;
  int upper;
  std::uint32_t options;
  int result;
  const char* scheme = "";
  const char* user = "";
  const char* password = "";
  const char* domain = "";
  const char* port = "";
  const char* tld = "";
  Strings segments = {};
  const char* cgi = "";
  std::uint32_t flags = 0;
};

ParseCase Fails(const char* text, int upper = 0, std::uint32_t options = 0) {
  return {text, upper, options, SQ_URL_INVALID};
}

const std::vector<ParseCase>& ParseCases() {
  static const std::vector<ParseCase> cases = {
      {"http://site.test/a/b?x=1#y", 0, 0, SQ_OK, "http", "", "", "site.test", "", "test", {"a", "b"}, "x=1#y",
       SQ_URL_HAS_CGI | SQ_URL_PATH_NO_EXT},
      {"site.test", 0, 0, SQ_OK, "https", "", "", "site.test", "", "test", {}, "", SQ_URL_NO_PATH},
      {"site.test", 1, 0, SQ_OK, "HTTPS", "", "", "SITE.TEST", "", "TEST", {}, "", SQ_URL_NO_PATH},
      {"http://a.b/%7euser/x%2Fy", 1, 0, SQ_OK, "HTTP", "", "", "A.B", "", "B", {"~USER", "X%2FY"}, "",
       SQ_URL_TILDE_PATH | SQ_URL_PATH_NO_EXT},
      {"http://user:pass@host:8080/p", 0, 0, SQ_OK, "http", "user", "pass", "host", "8080", "host", {"p"}, "",
       SQ_URL_HAS_USERINFO | SQ_URL_PATH_NO_EXT},
      // A port is checked only before user info ends the host part.
      {"http://u@h:abc/x", 0, 0, SQ_OK, "http", "u", "", "h", "abc", "h", {"x"}, "",
       SQ_URL_HAS_USERINFO | SQ_URL_PATH_NO_EXT},
      Fails("http://host:80a/p"),
      {"HTTP://HOST:80A/P", 1, kEmbedded, SQ_OK, "HTTP", "", "", "HOST", "", "HOST", {"P"}, "", SQ_URL_PATH_NO_EXT},
      {"http://h:/x", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"x"}, "", SQ_URL_PATH_NO_EXT},
      {"host:8080", 0, 0, SQ_OK, "https", "", "", "host", "8080", "host", {}, "", SQ_URL_NO_PATH},
      Fails("http://a:b:c/"),
      Fails("http://a:b:c/", 1, kEmbedded),
      Fails("a:b://x"),
      // Numeric hosts.
      {"http://0x7f.1/", 0, 0, SQ_OK, "http", "", "", "127.0.0.1", "", "1", {}, "", kIpv4 | SQ_URL_NO_PATH},
      {"http://0x7f.1/", 0, SQ_URL_PARSE_NO_IPV4, SQ_OK, "http", "", "", "0x7f.1", "", "1", {}, "", SQ_URL_NO_PATH},
      {"HTTP://0X7F.1/", 1, kEmbedded, SQ_OK, "HTTP", "", "", "0X7F.1", "", "1", {}, "", SQ_URL_NO_PATH},
      {"HTTP://10.0.0.1/", 1, kEmbedded, SQ_OK, "HTTP", "", "", "10.0.0.1", "", "1", {}, "", kIpv4 | SQ_URL_NO_PATH},
      {"http://1/", 0, 0, SQ_OK, "http", "", "", "0.0.0.1", "", "1", {}, "", kIpv4 | SQ_URL_NO_PATH},
      {"http://1.2.3.4.5/", 0, 0, SQ_OK, "http", "", "", "1.2.3.4.5", "", "5", {}, "", SQ_URL_NO_PATH},
      {"http://1:1@1/", 0, 0, SQ_OK, "http", "0.0.0.1", "1", "0.0.0.1", "", "1", {}, "",
       SQ_URL_HAS_USERINFO | kIpv4 | SQ_URL_NO_PATH},
      // Bracketed addresses.
      {"http://[::ffff:10.0.0.1]/", 0, 0, SQ_OK, "http", "", "", "10.0.0.1", "", "1", {}, "", kIpv4 | SQ_URL_NO_PATH},
      {"http://[::1]/", 0, 0, SQ_OK, "http", "", "", "[0:0:0:0:0:0:0:1]", "", "[0:0:0:0:0:0:0:1]", {}, "",
       kIpv6 | SQ_URL_NO_PATH},
      {"http://[::0]/", 0, 0, SQ_OK, "http", "", "", "0.0.0.0", "", "0", {}, "", kIpv4 | SQ_URL_NO_PATH},
      Fails("http://[::]/"),  // the address parser takes no "::" alone
      {"http://[2001:db8::1]:8080/x", 0, 0, SQ_OK, "http", "", "", "[2001:DB8:0:0:0:0:0:1]", "8080",
       "[2001:DB8:0:0:0:0:0:1]", {"x"}, "", kIpv6 | SQ_URL_PATH_NO_EXT},
      {"HTTP://[::1]/", 1, kEmbedded, SQ_OK, "HTTP", "", "", "[::1]", "", "[::1]", {}, "", SQ_URL_NO_PATH},
      Fails("http://[zz]/"),
      Fails("http://]/"),
      Fails("http://[[::1]]/"),
      Fails("http://[::1]@h/"),
      Fails("http://a:[::1]/"),    // an address in the port
      Fails("http://[::1@::2]/"),  // an address begun in the user info
      Fails("http://a@b@c/"),
      // Domains, paths, CGI texts.
      {"http://site.test.../x", 0, 0, SQ_OK, "http", "", "", "site.test.", "", "test.", {"x"}, "",
       SQ_URL_TRAILING_DOT | SQ_URL_PATH_NO_EXT},
      {"http://%41.b/", 0, 0, SQ_OK, "http", "", "", "A.b", "", "b", {}, "", SQ_URL_NO_PATH},
      {"http://h/a/./b/../c//d/", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"a", "c", "d"}, "", SQ_URL_PATH_NO_EXT},
      // "/.." takes the separator behind it, so a second one does not follow a slash, and a
      // '?' there does not start the CGI text.
      {"http://h/a/../../b", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"..", "b"}, "", SQ_URL_PATH_NO_EXT},
      {"http://a/b/..?q=1", 0, 0, SQ_OK, "http", "", "", "a", "", "a", {"q=1"}, "", SQ_URL_PATH_NO_EXT},
      {"http://h/a%2e%2e/b", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"a..", "b"}, "", SQ_URL_PATH_NO_EXT},
      {"http://h\\a\\b", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"a", "b"}, "", SQ_URL_PATH_NO_EXT},
      {"http://h/a.html", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"a.html"}, "", SQ_URL_PATH_EXT},
      {"http://h/x/", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {"x"}, "", SQ_URL_PATH_NO_EXT},
      {"http://h?", 0, 0, SQ_OK, "http", "", "", "h", "", "h", {}, "", SQ_URL_NO_PATH},
      {"http://a/b?c/d#e", 0, 0, SQ_OK, "http", "", "", "a", "", "a", {"b"}, "c/d#e",
       SQ_URL_HAS_CGI | SQ_URL_PATH_NO_EXT},
      {"http://a/#frag", 0, 0, SQ_OK, "http", "", "", "a", "", "a", {}, "#frag", SQ_URL_HAS_CGI | SQ_URL_NO_PATH},
      {"http://a.b/x y", 0, 0, SQ_OK, "http", "", "", "a.b", "", "b", {"x"}, "", SQ_URL_PATH_NO_EXT},
      // Case modes and escapes.
      {"Http://Site.Test/Path?Q=a%41", 1, 0, SQ_OK, "HTTP", "", "", "SITE.TEST", "", "TEST", {"PATH"}, "Q=A%41",
       SQ_URL_HAS_CGI | SQ_URL_PATH_NO_EXT},
      {"HTTP://Site.Test/A%62", 0, 0, SQ_OK, "HTTP", "", "", "Site.Test", "", "Test", {"Ab"}, "", SQ_URL_PATH_NO_EXT},
      {"http://a/%2fx%zz%", 0, 0, SQ_OK, "http", "", "", "a", "", "a", {"%2fx%zz%"}, "", SQ_URL_PATH_NO_EXT},
      {"http://a/%u0041%u007e", 1, 0, SQ_OK, "HTTP", "", "", "A", "", "A", {"A~"}, "",
       SQ_URL_TILDE_PATH | SQ_URL_PATH_NO_EXT},
      // news: URLs.
      {"news:comp.lang.c", 0, 0, SQ_OK, "news", "", "", "comp", "", "comp", {"lang", "c"}, "", SQ_URL_PATH_NO_EXT},
      {"NEWS://Comp.Lang", 1, 0, SQ_OK, "NEWS", "", "", "COMP", "", "COMP", {"LANG"}, "", SQ_URL_PATH_NO_EXT},
      {"news:alt", 0, 0, SQ_OK, "news", "", "", "alt", "", "alt", {}, "", SQ_URL_NO_PATH},
      // No domain.
      Fails("http:///x"),
      Fails("/x"),
      Fails("http:/x"),
      Fails("c:\\dir"),
      Fails("http://"),
      Fails(""),
      Fails(" http://a.b/"),
  };
  return cases;
}

class UrlParseTest : public urltest::UrlTest {};

std::string Describe(const ParseCase& c) {
  return std::string("'") + c.text + "' upper " + std::to_string(c.upper) + " options " + std::to_string(c.options);
}

}  // namespace

TEST_F(UrlParseTest, SplitsAndNormalisesEveryKindOfUrl) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(Describe(c));
    ASSERT_EQ(Parse(c.text, c.upper, c.options), c.result);
    if (c.result != SQ_OK) continue;
    EXPECT_STREQ(url_->Scheme(), c.scheme);
    EXPECT_STREQ(url_->User(), c.user);
    EXPECT_STREQ(url_->Password(), c.password);
    EXPECT_STREQ(url_->Domain(), c.domain);
    EXPECT_STREQ(url_->Port(), c.port);
    EXPECT_STREQ(url_->Tld(), c.tld);
    EXPECT_EQ(urltest::Segments(url_), c.segments);
    EXPECT_STREQ(url_->Cgi(), c.cgi);
    EXPECT_EQ(url_->flags, c.flags) << std::hex << url_->flags;
  }
}

TEST_F(UrlParseTest, KeepsTheFirst127SegmentsAndPutsTheRestIntoTheLast) {
  std::string text = "http://h";
  for (int i = 0; i < 130; ++i) text += "/s" + std::to_string(i);
  ASSERT_EQ(Parse(text), SQ_OK);
  ASSERT_EQ(url_->path_count, 128u);
  EXPECT_STREQ(url_->Segment(0), "s0");
  EXPECT_STREQ(url_->Segment(126), "s126");
  EXPECT_STREQ(url_->Segment(127), "s127/s128/s129");
  // A "/.." at the limit starts the last segment again.
  ASSERT_EQ(Parse(text + "/../x"), SQ_OK);
  EXPECT_EQ(url_->path_count, 128u);
  EXPECT_STREQ(url_->Segment(127), "x");
}

TEST_F(UrlParseTest, TakesTextsUpTo16000CharactersEvenWhereTheHostGrows) {
  struct Case {
    std::string head;
    std::string tail;
    const char* domain;  // null: refused
  } cases[] = {
      {"http://1/", "", "0.0.0.1"},
      {"http://1:1@1/", "", "0.0.0.1"},
      {"http://[::0]/", "", "0.0.0.0"},
      {"http://[::]/", "", nullptr},
      {"http://[::1]/", "", "[0:0:0:0:0:0:0:1]"},
      {"http://", "@[::1]#", "[0:0:0:0:0:0:0:1]"},  // the padding is the user name
      {"http://1:", "@1#", "0.0.0.1"},              // the padding is the password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + "..." + c.tail);
    const std::string text = c.head + std::string(SQ_URL_MAX_LENGTH - c.head.size() - c.tail.size(), '1') + c.tail;
    ASSERT_EQ(text.size(), std::size_t{SQ_URL_MAX_LENGTH});
    if (c.domain == nullptr) {
      EXPECT_EQ(Parse(text), SQ_URL_INVALID);
      continue;
    }
    ASSERT_EQ(Parse(text), SQ_OK);
    EXPECT_STREQ(url_->Domain(), c.domain);
    EXPECT_STREQ(url_->RawUrl(), text.c_str());
    EXPECT_EQ(url_->buffer[url_->capacity - 1], '\0');
    EXPECT_EQ(Parse(text + "1"), SQ_URL_TOO_LONG);
  }
}

TEST_F(UrlParseTest, ReportsTheLengthOfATextThatIsTooLong) {
  SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  EXPECT_EQ(Parse("http://a.b/" + std::string(SQ_URL_MAX_LENGTH, 'x')), SQ_URL_TOO_LONG);
  EXPECT_EQ(TakeMessages(SQ_LOG_ERROR), Strings{"Url string size is too long: 16011"});
}

TEST_F(UrlParseTest, LeavesTheFreeSpaceDirectlyBehindTheDomain) {
  ASSERT_EQ(Parse("http://a.b:8/p?q"), SQ_OK);
  const std::uint32_t domainEnd = url_->domain + 4;
  EXPECT_GT(url_->port, domainEnd + 100);
  EXPECT_GT(url_->path[0], url_->port);
  EXPECT_GT(url_->cgi, url_->path[0]);
  EXPECT_EQ(url_->cgi + 2, url_->capacity - 1) << "the CGI text ends the buffer";
}

TEST_F(UrlParseTest, KeepsTheHostHeaderWithoutItsPortAndTheRawText) {
  ASSERT_EQ(Parse("http://a.b/X y", 1, 0, "Example.Test:8080"), SQ_OK);
  EXPECT_STREQ(url_->HostHeader(), "EXAMPLE.TEST");
  EXPECT_STREQ(url_->RawUrl(), "http://a.b/X");
  ASSERT_EQ(Parse("http://c.d/", 0, 0, "Example.Test"), SQ_OK);
  EXPECT_STREQ(url_->HostHeader(), "Example.Test");
  EXPECT_STREQ(url_->RawUrl(), "http://c.d/");

  const std::string longHost(300, 'h');
  ASSERT_EQ(Parse("http://c.d/", 0, 0, longHost.c_str()), SQ_OK);
  EXPECT_EQ(url_->HostHeader(), longHost);
  EXPECT_EQ(url_->host_header_capacity, 384u);

  // A parse without a Host header empties the one kept; an embedded parse keeps no raw text.
  ASSERT_EQ(Parse("HTTP://E.F/", 1, kEmbedded), SQ_OK);
  EXPECT_STREQ(url_->HostHeader(), "");
  EXPECT_EQ(url_->RawUrl(), nullptr);
}

TEST_F(UrlParseTest, ParsesAgainAfterAFailure) {
  for (const char* bad : {"http://[zz]/", "http://a:b:c/", "http://a@b@c/"}) {
    ASSERT_EQ(Parse(bad), SQ_URL_INVALID) << bad;
    ASSERT_EQ(Parse("http://x.test/p?q"), SQ_OK);
    EXPECT_EQ(urltest::Formatted(url_, 0xFF), "http://x.test/p?q");
  }
}

TEST_F(UrlParseTest, TracesItsProgressAndWhyATextIsRefused) {
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  ASSERT_EQ(Parse("news:a.b"), SQ_OK);
  EXPECT_EQ(TakeMessages(SQ_LOG_INFO), (Strings{"Parsing url (news:a.b)", "Parsing as news"}));

  const struct {
    const char* text;
    std::uint32_t options;
    int result;
    std::uint32_t level;
    const char* message;
  } cases[] = {
      {"", 0, SQ_URL_INVALID, SQ_LOG_ERROR, "Url string size is 0"},
      {"", kEmbedded, SQ_URL_INVALID, SQ_LOG_INFO, "Url string size is 0"},
      {"http://a:b:c/", 0, SQ_URL_INVALID, SQ_LOG_ERROR, "More than 2 colons in the URL before the end of the domain"},
      {"http://a:b:c/", kEmbedded, SQ_URL_INVALID, SQ_LOG_INFO,
       "More than 2 colons in the URL before the end of the domain"},
      {"http://h:80a/", 0, SQ_URL_INVALID, SQ_LOG_ERROR, "Port value '80a' is not numeric"},
      {"http://h:80a/", kEmbedded, SQ_OK, SQ_LOG_INFO,
       "Port value '80a' is not numeric, ignoring port value on this embedded URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text, 0, c.options), c.result) << c.text;
    const Strings messages = TakeMessages(c.level);
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end()) << c.message;
  }
}

TEST_F(UrlParseTest, RefusesWhatIsNoUrlObjectOrText) {
  SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  sq_url fake;
  EXPECT_EQ(sq_url_parse(handle_, "http://a/", nullptr, &fake, 0, 0), SQ_ERROR);
  EXPECT_EQ(sq_url_parse(handle_, "http://a/", nullptr, nullptr, 0, 0), SQ_ERROR);
  EXPECT_EQ(sq_url_parse(handle_, nullptr, nullptr, url_, 0, 0), SQ_ERROR);
  EXPECT_EQ(TakeMessages(SQ_LOG_ERROR), (Strings{"Invalid parsed url parameter", "Invalid parsed url parameter",
                                                 "Invalid (NULL) url string parameter"}));
  EXPECT_EQ(sq_url_parse(nullptr, "http://a/", nullptr, url_, 0, 0), SQ_ERROR);
}

TEST_F(UrlParseTest, PortTextsAreNumericUpToTheirEnd) {
  EXPECT_EQ(sq_url_port_is_numeric("8080", nullptr), 1);
  EXPECT_EQ(sq_url_port_is_numeric("", nullptr), 1);
  EXPECT_EQ(sq_url_port_is_numeric("80a", nullptr), 0);
  const char* text = "80a";
  EXPECT_EQ(sq_url_port_is_numeric(text, text + 2), 1);
}

// Every format of every URL the parse table makes fits in what sq_url_format_length says.
TEST_F(UrlParseTest, FormatLengthBoundsEveryFormatOfEveryParsedUrl) {
  for (const ParseCase& c : ParseCases()) {
    if (c.result != SQ_OK) continue;
    SCOPED_TRACE(Describe(c));
    ASSERT_EQ(Parse(c.text, c.upper, c.options), SQ_OK);
    for (std::uint32_t flags = 0; flags < 0x200; ++flags) {
      const auto written = urltest::Formatted(url_, flags);
      ASSERT_TRUE(written.has_value()) << flags;
      const std::size_t bound = sq_url_format_length(url_, flags);
      if (written->empty() && bound == 0) continue;
      ASSERT_GE(bound, written->size() + 1) << std::hex << flags;
      std::vector<char> exact(bound);
      EXPECT_EQ(sq_url_format(url_, exact.data(), exact.size(), flags, 128, -1), 1) << std::hex << flags;
      EXPECT_EQ(std::string(exact.data()), *written);
    }
  }
}
