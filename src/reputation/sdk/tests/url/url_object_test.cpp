#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/tests/url/url_fixture.h"

namespace {

using sdktest::TakeMessages;
using urltest::Formatted;
using Strings = std::vector<std::string>;

class UrlObjectTest : public urltest::UrlTest {
 protected:
  void ExpectRewrite(const char* text, const char* domain, const char* tld, std::uint32_t ipFlags) {
    SCOPED_TRACE(text);
    ASSERT_EQ(SQ_UrlDomainRewrite(handle_, url_, text), SQ_OK);
    EXPECT_STREQ(url_->Domain(), domain);
    EXPECT_STREQ(url_->Tld(), tld);
    EXPECT_EQ(url_->flags & sqsdk::url::kIpFlags, ipFlags);
    EXPECT_EQ(url_->RawUrl(), nullptr);
  }
};

}  // namespace

TEST_F(UrlObjectTest, AFreshUrlHasOnlyAnEmptyScheme) {
  EXPECT_EQ(url_->capacity, 128u);
  EXPECT_EQ(url_->path_count, 0u);
  EXPECT_EQ(url_->flags, 0u);
  EXPECT_EQ(url_->HostHeader(), nullptr);
  EXPECT_EQ(url_->RawUrl(), nullptr);
  EXPECT_EQ(Formatted(url_, SQ_URL_FMT_SCHEME), "HTTPS://");
  EXPECT_EQ(Formatted(url_, SQ_URL_FMT_SCHEME | SQ_URL_FMT_NO_DEFAULTS), "");
  EXPECT_EQ(Formatted(url_, 0x17F), "HTTPS:///");
  EXPECT_EQ(Formatted(url_, 0x1FF), "/");
  char one[1];
  EXPECT_EQ(sq_url_format(url_, one, sizeof one, SQ_URL_FMT_SCHEME | SQ_URL_FMT_NO_DEFAULTS, 0, 0), 1);
}

TEST_F(UrlObjectTest, CreateAndDestroyRefuseBadArguments) {
  SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  EXPECT_EQ(SQ_UrlCreate(handle_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_UrlCreate(nullptr, &other_), SQ_ERROR);
  sq_url* none = nullptr;
  sq_url fake;
  sq_url* notAUrl = &fake;
  EXPECT_EQ(SQ_UrlDestroy(handle_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_UrlDestroy(handle_, &none), SQ_ERROR);
  EXPECT_EQ(SQ_UrlDestroy(handle_, &notAUrl), SQ_ERROR);
  EXPECT_EQ(notAUrl, &fake);
  EXPECT_EQ(TakeMessages(SQ_LOG_ERROR), (Strings{"Invalid (NULL) url parameter", "Invalid url parameter",
                                                 "Invalid url parameter", "Invalid url parameter"}));
  sq_url* url = nullptr;
  ASSERT_EQ(SQ_UrlCreate(handle_, &url), SQ_OK);
  EXPECT_EQ(SQ_UrlDestroy(handle_, &url), SQ_OK);
  EXPECT_EQ(url, nullptr);
}

TEST_F(UrlObjectTest, WritesTheChosenComponentsInTheirFixedOrder) {
  const struct {
    const char* url;
    std::uint32_t flags;
    std::int32_t segments;
    std::int32_t parameters;
    const char* text;
  } cases[] = {
      {"site.test", SQ_URL_FMT_SCHEME, 0, 0, "https://"},
      {"http://a.b/", SQ_URL_FMT_PORT, 0, 0, ":80"},
      {"http://a.b/", SQ_URL_FMT_PORT | SQ_URL_FMT_NO_DEFAULTS, 0, 0, ""},
      {"ftp://a.b", 0x19, 0, 0, "ftp://a.b:21"},
      {"foo://a.b", 0x19, 0, 0, "foo://a.b"},
      {"http://a.b/x/y", SQ_URL_FMT_PATH, 128, 0, "x/y"},
      {"http://a.b/x/y", SQ_URL_FMT_PATH | SQ_URL_FMT_DOMAIN, 128, 0, "a.b/x/y"},
      {"http://a.b/x/y", 0x28, 1, 0, "a.b/x"},
      {"http://a.b/x/y", 0x28, 0, 0, "a.b"},
      {"http://a.b/x/y", 0x128, 0, 0, "a.b/"},
      {"http://a.b", 0x128, 128, 0, "a.b/"},
      {"http://a.b", 0x28, 128, 0, "a.b"},
      {"http://a.b/?a=1&b=2&c=3", SQ_URL_FMT_CGI, 0, 2, "?a=1&b=2"},
      {"http://a.b/?a=1&b=2&c=3", SQ_URL_FMT_CGI, 0, 1, "?a=1"},
      {"http://a.b/?a=1&b=2&c=3", SQ_URL_FMT_CGI, 0, -1, "?a=1&b=2&c=3"},
      {"http://a.b/?a=1&b=2&c=3", SQ_URL_FMT_CGI, 0, 5, "?a=1&b=2&c=3"},
      {"http://a.b/?a=1&b=2&c=3", SQ_URL_FMT_CGI, 0, 0, ""},
      {"http://a.b/?&x", 0x48, 0, 1, "a.b"},  // nothing before the first '&': no '?' either
      {"http://a.b/#frag", SQ_URL_FMT_CGI, 0, -1, "#frag"},
      {"http://u:p@a.b:8/x/y?q=1", 0x7F, 128, -1, "http://u:p@a.b:8/x/y?q=1"},
      {"http://u:p@a.b:8/x/y?q=1", 0x7B, 128, -1, "http://u@a.b:8/x/y?q=1"},
      {"http://u:p@a.b:8/x/y?q=1", 0x7D, 128, -1, "http://a.b:8/x/y?q=1"},
      {"http://u@a.b", 0x0E, 0, 0, "u@a.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " flags " + std::to_string(c.flags));
    ASSERT_EQ(Parse(c.url), SQ_OK);
    EXPECT_EQ(Formatted(url_, c.flags, c.segments, c.parameters), c.text);
    // One byte short fails; the bound's size fits; nothing is written past the size.
    const std::size_t length = std::strlen(c.text);
    std::vector<char> text(length + 16, '#');
    if (length != 0) {
      EXPECT_EQ(sq_url_format(url_, text.data(), length, c.flags, c.segments, c.parameters), 0);
    }
    for (std::size_t i = length; i < text.size(); ++i) ASSERT_EQ(text[i], '#') << i;
    const std::size_t bound = sq_url_format_length(url_, c.flags);
    if (length == 0 && bound == 0) continue;
    ASSERT_GE(bound, length + 1);
    std::vector<char> exact(bound);
    EXPECT_EQ(sq_url_format(url_, exact.data(), exact.size(), c.flags, c.segments, c.parameters), 1);
  }
  char none[4];
  EXPECT_EQ(sq_url_format(url_, none, 0, SQ_URL_FMT_DOMAIN, 0, 0), 0);
  EXPECT_EQ(sq_url_format(nullptr, none, sizeof none, SQ_URL_FMT_DOMAIN, 0, 0), 0);
}

TEST_F(UrlObjectTest, CopiesTheCgiTextUpToTheNthParameter) {
  ASSERT_EQ(Parse("http://a.b/?a=1&b=2&c=3"), SQ_OK);
  const struct {
    std::int32_t count;
    std::size_t size;
    int result;
    const char* text;
  } cases[] = {
      {-1, 64, 1, "a=1&b=2&c=3"}, {0, 64, 1, ""},    {1, 64, 1, "a=1"},  {2, 64, 1, "a=1&b=2"},
      {3, 64, 1, "a=1&b=2&c=3"},  {9, 64, 1, "a=1&b=2&c=3"}, {-2, 64, 0, ""}, {2, 8, 1, "a=1&b=2"},
      {2, 7, 0, ""},              {0, 1, 1, ""},     {0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    char text[64] = "";
    EXPECT_EQ(sq_url_cgi_copy(text, c.size, url_, c.count), c.result) << c.count << " " << c.size;
    if (c.result == 1) {
      EXPECT_STREQ(text, c.text) << c.count;
    }
  }
  char text[8];
  EXPECT_EQ(sq_url_cgi_copy(nullptr, 8, url_, -1), 0);
  EXPECT_EQ(sq_url_cgi_copy(text, sizeof text, nullptr, -1), 0);
}

TEST_F(UrlObjectTest, FormatsWithAnotherDomain) {
  ASSERT_EQ(Parse("http://a.b:8/x/y?q=1&r=2"), SQ_OK);
  char text[64];
  const struct {
    int scheme;
    int port;
    std::int32_t segments;
    std::int32_t parameters;
    const char* text;
  } cases[] = {
      {1, 1, 128, -1, "http://new.test:8/x/y?q=1&r=2"},
      {0, 0, 128, -1, "new.test/x/y?q=1&r=2"},
      {1, 0, 1, 1, "http://new.test/x?q=1"},
      {0, 1, 0, 0, "new.test:8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sq_url_format_with_domain(text, sizeof text, "new.test", url_, c.parameters, c.segments, c.scheme, c.port),
              1);
    EXPECT_STREQ(text, c.text);
    const std::size_t length = std::strlen(c.text);
    EXPECT_EQ(sq_url_format_with_domain(text, length, "new.test", url_, c.parameters, c.segments, c.scheme, c.port), 0);
  }
  EXPECT_EQ(sq_url_format_with_domain(text, sizeof text, nullptr, url_, -1, 128, 1, 1), 0);
}

TEST_F(UrlObjectTest, KnowsTheDefaultPortsOfSixSchemes) {
  const struct {
    const char* scheme;
    const char* port;
  } cases[] = {{"http", "80"},  {"HTTPS", "443"}, {"Ftp", "21"}, {"sftp", "115"}, {"news", "119"},
               {"gopher", "70"}, {"telnet", ""},   {"", ""},      {nullptr, ""}};
  for (const auto& c : cases) EXPECT_STREQ(sq_url_default_port(c.scheme), c.port) << (c.scheme ? c.scheme : "null");
}

TEST_F(UrlObjectTest, EqualUrlsMayDifferOnlyInUserInfo) {
  ASSERT_EQ(Parse("http://a.b:8/x/y?q"), SQ_OK);
  ASSERT_EQ(Parse("http://user:secret@a.b:8/x/y?q", 0, 0, nullptr, Other()), SQ_OK);
  EXPECT_EQ(sq_url_equal(url_, other_), 0);
  for (const char* different : {"https://a.b:8/x/y?q", "http://a.c:8/x/y?q", "http://a.b:9/x/y?q",
                                "http://a.b:8/x/z?q", "http://a.b:8/x/y/z?q", "http://a.b:8/x/y?r",
                                "http://A.B:8/x/y?q"}) {
    ASSERT_EQ(Parse(different, 0, 0, nullptr, other_), SQ_OK);
    EXPECT_EQ(sq_url_equal(url_, other_), 1) << different;
  }
  EXPECT_EQ(sq_url_equal(url_, nullptr), 1);
}

TEST_F(UrlObjectTest, TheRawTextIsUsableWithoutUserInfoUntilARewrite) {
  int usable = -1;
  EXPECT_EQ(sq_url_raw_usable(url_, &usable), 1);
  EXPECT_EQ(usable, 0);
  ASSERT_EQ(Parse("http://a.b/x"), SQ_OK);
  EXPECT_EQ(sq_url_raw_usable(url_, &usable), 1);
  EXPECT_EQ(usable, 1);
  ASSERT_EQ(SQ_UrlDomainRewrite(handle_, url_, "c.d"), SQ_OK);
  EXPECT_EQ(sq_url_raw_usable(url_, &usable), 1);
  EXPECT_EQ(usable, 0);
  ASSERT_EQ(Parse("http://u@a.b/x"), SQ_OK);
  EXPECT_EQ(sq_url_raw_usable(url_, &usable), 1);
  EXPECT_EQ(usable, 0);
  EXPECT_EQ(sq_url_raw_usable(url_, nullptr), 0);
  EXPECT_EQ(sq_url_raw_usable(nullptr, &usable), 0);
}

TEST_F(UrlObjectTest, RewritesTheDomainKeepingWhatFollowsIt) {
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  ASSERT_EQ(Parse("http://a.b:8/p?q"), SQ_OK);
  TakeMessages(SQ_LOG_INFO);
  // Within the free space behind the domain, then beyond the buffer's end.
  for (std::size_t length : {std::size_t{100}, std::size_t{300}, std::size_t{5}, std::size_t{2000}}) {
    const std::string domain = std::string(length - 5, 'x') + ".test";
    ExpectRewrite(domain.c_str(), std::string(length - 5, 'X').append(".TEST").c_str(), "TEST", 0);
    EXPECT_EQ(Formatted(url_, 0x7F), "http://" + std::string(length - 5, 'X') + ".TEST:8/p?q");
  }
  Strings expected(2, "New domain requires larger buffer, reallocating");
  EXPECT_EQ(TakeMessages(SQ_LOG_INFO), expected);
  EXPECT_EQ(url_->capacity % 128, 0u);
  EXPECT_EQ(url_->buffer[url_->capacity - 1], '\0');
}

TEST_F(UrlObjectTest, RewritesADomainThatNothingFollows) {
  ASSERT_EQ(Parse("http://a.b"), SQ_OK);
  const std::string domain(1000, 'd');
  ExpectRewrite(domain.c_str(), std::string(1000, 'D').c_str(), std::string(1000, 'D').c_str(), 0);
  EXPECT_EQ(Formatted(url_, 0x3F), "http://" + std::string(1000, 'D') + ":80");
  EXPECT_EQ(url_->buffer[url_->capacity - 1], '\0');
}

TEST_F(UrlObjectTest, RewrittenDomainsAreDecodedUpperCasedAndClassified) {
  ASSERT_EQ(Parse("http://a.b/p"), SQ_OK);
  ExpectRewrite("::1", "[::1]", "[::1]", SQ_URL_IP_HOST | SQ_URL_IPV6_HOST);
  ExpectRewrite("10.0.0.1", "10.0.0.1", "1", SQ_URL_IP_HOST | SQ_URL_IPV4_HOST);
  ExpectRewrite("ex%41mple.t%u0065st", "EXAMPLE.TEST", "TEST", 0);
  ExpectRewrite("a%2Fb%zz%", "A%2FB%ZZ%", "A%2FB%ZZ%", 0);
  ExpectRewrite("www.site.test.", "WWW.SITE.TEST.", "TEST.", 0);
  ExpectRewrite("", "", "", 0);
  EXPECT_EQ(Formatted(url_, 0x2F), "http:///p");
}

TEST_F(UrlObjectTest, RewritingAUrlNeverParsedKeepsItsScheme) {
  ExpectRewrite("new.test", "NEW.TEST", "TEST", 0);
  EXPECT_EQ(Formatted(url_, 0x1F), "HTTPS://NEW.TEST");
  EXPECT_STREQ(url_->Scheme(), "");
}

TEST_F(UrlObjectTest, RewriteRefusesBadArguments) {
  SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  sq_url fake;
  EXPECT_EQ(SQ_UrlDomainRewrite(handle_, &fake, "a"), SQ_ERROR);
  EXPECT_EQ(SQ_UrlDomainRewrite(handle_, url_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_UrlDomainRewrite(nullptr, url_, "a"), SQ_ERROR);
  EXPECT_EQ(TakeMessages(SQ_LOG_ERROR), (Strings{"Invalid url parameter", "Invalid (NULL) new domain parameter"}));
}

TEST_F(UrlObjectTest, ACopyIsIndependentOfItsSource) {
  sq_url* source = nullptr;
  ASSERT_EQ(SQ_UrlCreate(handle_, &source), SQ_OK);
  ASSERT_EQ(Parse("http://u:p@a.b:8/x/y?q=1", 1, 0, "Host.Test:80", source), SQ_OK);
  ASSERT_EQ(SQ_UrlCopy(handle_, source, url_), SQ_OK);
  const auto text = Formatted(source, 0x7F);
  ASSERT_EQ(SQ_UrlDestroy(handle_, &source), SQ_OK);
  EXPECT_EQ(Formatted(url_, 0x7F), text);
  EXPECT_STREQ(url_->HostHeader(), "HOST.TEST");
  EXPECT_STREQ(url_->RawUrl(), "http://u:p@a.b:8/x/y?q=1");
  EXPECT_EQ(url_->flags, SQ_URL_HAS_USERINFO | SQ_URL_HAS_CGI | SQ_URL_PATH_NO_EXT);
  EXPECT_STREQ(url_->Tld(), "B");
  // The copy rewrites in place like the original.
  ASSERT_EQ(SQ_UrlDomainRewrite(handle_, url_, "c.d"), SQ_OK);
  EXPECT_EQ(Formatted(url_, 0x7F), "HTTP://U:P@C.D:8/X/Y?Q=1");
}

TEST_F(UrlObjectTest, ACopyKeepsALargerDestinationAndGrowsASmallerOne) {
  ASSERT_EQ(Parse("http://a.b/" + std::string(1000, 'x')), SQ_OK);
  ASSERT_EQ(url_->capacity, 1152u);
  ASSERT_EQ(Parse("http://c.d/y", 0, 0, "h.test"), SQ_OK);  // still 1,152 bytes
  ASSERT_EQ(Parse("http://s.t/z", 0, 0, nullptr, Other()), SQ_OK);
  ASSERT_EQ(SQ_UrlCopy(handle_, other_, url_), SQ_OK);
  EXPECT_EQ(url_->capacity, 1152u);
  EXPECT_EQ(Formatted(url_, 0xFF), "http://s.t/z");
  EXPECT_STREQ(url_->HostHeader(), "") << "the source has no Host header";

  ASSERT_EQ(Parse("http://e.f/" + std::string(1000, 'x'), 0, 0, nullptr, Other()), SQ_OK);
  sq_url* fresh = nullptr;
  ASSERT_EQ(SQ_UrlCreate(handle_, &fresh), SQ_OK);
  ASSERT_EQ(SQ_UrlCopy(handle_, other_, fresh), SQ_OK);
  EXPECT_EQ(fresh->capacity, 1152u);
  EXPECT_EQ(sq_url_equal(fresh, other_), 0);
  EXPECT_EQ(fresh->HostHeader(), nullptr);
  EXPECT_EQ(SQ_UrlDestroy(handle_, &fresh), SQ_OK);
}

TEST_F(UrlObjectTest, CopyRefusesWhatIsNoUrl) {
  SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  sq_url fake;
  EXPECT_EQ(SQ_UrlCopy(handle_, &fake, url_), SQ_ERROR);
  EXPECT_EQ(SQ_UrlCopy(handle_, url_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_UrlCopy(handle_, url_, url_), SQ_OK);
  EXPECT_EQ(TakeMessages(SQ_LOG_ERROR), (Strings{"Invalid source parameter", "Invalid destination parameter"}));
}
