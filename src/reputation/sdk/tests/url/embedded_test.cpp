/*
 * Tests sq_url_embedded_urls, which finds URLs inside a parsed URL's CGI values and path and
 * returns them as new sq_url objects in an array that the caller destroys entry by entry and frees
 * with std::free. It also tests sq_url_next_candidate, the scanner that picks dotted runs of host
 * characters out of text. EmbeddedOf formats and cleans up each result, ExtractionSeconds times
 * repeated extractions, and ManyHosts builds query strings with a chosen number of hosts.
 * Allocation failures are injected with FailAllocationAfter, which TearDown turns off so a test
 * that stops early cannot leave it on for the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "reputation/sdk/tests/url/url_fixture.h"
#include "reputation/sdk/url/sq_url_embedded.h"
#include "reputation/sdk/url/sq_url_memory.h"

namespace {

using Strings = std::vector<std::string>;

class EmbeddedUrlTest : public urltest::UrlTest {
 protected:
  void TearDown() override {
    sqsdk::url::FailAllocationAfter(0);
    UrlTest::TearDown();
  }

  // The embedded URLs of the URL text, formatted whole; destroys them and frees the array.
  Strings EmbeddedOf(const std::string& text, std::vector<std::uint32_t>* flags = nullptr) {
    EXPECT_EQ(Parse(text), SQ_OK) << text;
    // Both outputs start with values the call must overwrite, a non-null array pointer and a count
    // of 99; with count 0 the array must come back null.
    sq_url** urls = reinterpret_cast<sq_url**>(1);
    std::uint32_t count = 99;
    EXPECT_EQ(sq_url_embedded_urls(handle_, url_, &urls, &count), SQ_OK) << text;
    Strings found;
    for (std::uint32_t i = 0; i < count; ++i) {
      // A URL that cannot be formatted shows as "?" so the comparison fails visibly.
      found.push_back(urltest::Formatted(urls[i], 0x7F | SQ_URL_FMT_NO_DEFAULTS).value_or("?"));
      if (flags != nullptr) flags->push_back(urls[i]->flags);
      EXPECT_EQ(SQ_UrlDestroy(handle_, &urls[i]), SQ_OK);
    }
    if (count == 0) {
      EXPECT_EQ(urls, nullptr) << text;
    }
    std::free(urls);
    return found;
  }

  // The best of three timings of `times` extractions from the URL text, in seconds.
  double ExtractionSeconds(const std::string& text, int times) {
    EXPECT_EQ(Parse(text), SQ_OK);
    double best = 1e9;
    // Keeping the fastest of three rounds makes a round slowed by other load on the machine count
    // for less.
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < times; ++i) {
        sq_url** urls = nullptr;
        std::uint32_t count = 0;
        EXPECT_EQ(sq_url_embedded_urls(handle_, url_, &urls, &count), SQ_OK);
        for (std::uint32_t k = 0; k < count; ++k) SQ_UrlDestroy(handle_, &urls[k]);
        std::free(urls);
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }

  // A CGI text of `count` parameters naming distinct hosts.
  static std::string ManyHosts(int count) {
    std::string text = "http://base.test/?";
    for (int i = 0; i < count; ++i) text += "h" + std::to_string(i) + "=site" + std::to_string(i) + ".test&";
    return text;
  }
};

}  // namespace

// Results come back formatted in upper case. A host found in two values is given once, and
// percent-encoded values are decoded first. In the go case, the CGI value's z.test comes before
// the path's x.test/y.
TEST_F(EmbeddedUrlTest, FindsUrlsInCgiValuesAndInThePath) {
  const struct {
    const char* url;
    Strings found;
  } cases[] = {
      {"http://a.test/r?url=http%3A%2F%2Fsite.test%2Fx&lang=en", {"HTTP://SITE.TEST/X"}},
      {"http://a.test/?a=site.test&b=site.test", {"HTTP://SITE.TEST"}},
      {"http://a.test/?a=site.test/x&b=site.test/y", {"HTTP://SITE.TEST/X", "HTTP://SITE.TEST/Y"}},
      {"http://a.test/?u=http%3A%2F%2Fb.test%2Fp%3Fq%3D1", {"HTTP://B.TEST/P?Q=1"}},
      {"http://b.test/a.site.test", {"HTTP://A.SITE.TEST"}},
      {"http://b.test/a%EF%BC%8Esite%EF%BC%8Etest", {"HTTP://A.SITE.TEST"}},  // full-width dots
      {"http://b.test/go/x.test/y?to=z.test", {"HTTP://Z.TEST", "HTTP://X.TEST/Y"}},
      {"http://b.test/?see=one.test%20and%20two.test", {"HTTP://ONE.TEST", "HTTP://TWO.TEST"}},
      {"http://b.test/?v=x.test:80a/p", {"HTTP://X.TEST/P"}},  // a port that is no number is dropped
      {"http://a.test/?lang=en", {}},
      {"http://a.test/path", {}},
      {"http://a.test", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(EmbeddedOf(c.url), c.found) << c.url;
}

// A URL gives at most SQ_URL_MAX_EMBEDDED URLs, the first ones found.
TEST_F(EmbeddedUrlTest, AUrlGivesAtMostItsCapOfEmbeddedUrls) {
  // Forty hosts past the cap are listed; the last one kept is number SQ_URL_MAX_EMBEDDED - 1, so
  // the earliest hosts are the ones kept.
  const Strings found = EmbeddedOf(ManyHosts(SQ_URL_MAX_EMBEDDED + 40));
  ASSERT_EQ(found.size(), static_cast<std::size_t>(SQ_URL_MAX_EMBEDDED));
  EXPECT_EQ(found.back(), "HTTP://SITE" + std::to_string(SQ_URL_MAX_EMBEDDED - 1) + ".TEST");
}

// Each candidate is parsed from its place to the end of its text; the work still grows only
// in line with the URL's length: one URL 16 times as long as another takes about as long as
// 16 of the short ones (not 16 times that, as when every candidate met every other).
TEST_F(EmbeddedUrlTest, TheWorkGrowsInLineWithTheUrlsLength) {
  // Adds whole pieces while the text stays within length: the 14-character start plus 70 pieces of
  // 14 gives 994 characters for a length of 1000.
  const auto repeated = [](const std::string& start, const std::string& piece, std::size_t length) {
    std::string text = start;
    while (text.size() + piece.size() <= length) text += piece;
    return text;
  };
  const struct {
    const char* what;
    std::string start, piece;
  } cases[] = {
      {"a host after each slash of the path", "http://a.test/", "http://b.test/"},
      {"hosts and repeats in the parameters", "http://a.test/?", "u=b.test/x.test/a&v=b.test&w=c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double shortOnes = ExtractionSeconds(repeated(c.start, c.piece, 1000), 16);
    const double longOne = ExtractionSeconds(repeated(c.start, c.piece, 16000), 1);
    // With linear work the long URL costs about what the 16 short ones cost together; the factor 4
    // leaves room for timing noise yet still fails work that grows sixteenfold.
    EXPECT_LT(longOne, 4 * shortOnes) << "16 short: " << shortOnes << " s, 1 long: " << longOne << " s";
  }
}

TEST_F(EmbeddedUrlTest, OnlyAFullDottedQuadIsAnAddress) {
  std::vector<std::uint32_t> flags;
  EXPECT_EQ(EmbeddedOf("http://a.test/?v=1.2&w=10.0.0.1&x=1.2.3", &flags),
            (Strings{"HTTP://1.2", "HTTP://10.0.0.1", "HTTP://1.2.3"}));
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0] & SQ_URL_IP_HOST, 0u);
  EXPECT_EQ(flags[1] & (SQ_URL_IP_HOST | SQ_URL_IPV4_HOST), SQ_URL_IP_HOST | SQ_URL_IPV4_HOST);
  EXPECT_EQ(flags[2] & SQ_URL_IP_HOST, 0u);
}

// Counts on both sides of 16 and well past it must all come back complete and in order.
TEST_F(EmbeddedUrlTest, TheSixteenthUrlGrowsTheArray) {
  for (int hosts : {15, 16, 17, 40}) {
    const Strings found = EmbeddedOf(ManyHosts(hosts));
    ASSERT_EQ(found.size(), static_cast<std::size_t>(hosts));
    EXPECT_EQ(found.back(), "HTTP://SITE" + std::to_string(hosts - 1) + ".TEST");
  }
}

// Every allocation of the extraction fails once in turn: each failure is reported and leaves
// nothing behind (the leak checker of the sanitizer build watches the objects).
TEST_F(EmbeddedUrlTest, AFailureMidwayLeavesNoObjectBehind) {
  ASSERT_EQ(Parse(ManyHosts(17)), SQ_OK);
  int failures = 0;
  std::optional<std::uint32_t> succeeded;
  // Fails the first, second and later allocations in turn until nth exceeds the allocations one
  // extraction needs and the call succeeds with all 17 hosts.
  for (std::uint32_t nth = 1; nth < 200 && !succeeded; ++nth) {
    sqsdk::url::FailAllocationAfter(nth);
    sq_url** urls = reinterpret_cast<sq_url**>(1);
    std::uint32_t count = 99;
    const int result = sq_url_embedded_urls(handle_, url_, &urls, &count);
    // Turned off right after the call so the cleanup and checks that follow run with normal
    // allocation.
    sqsdk::url::FailAllocationAfter(0);
    if (result == SQ_OK) {
      succeeded = count;
      for (std::uint32_t i = 0; i < count; ++i) SQ_UrlDestroy(handle_, &urls[i]);
      std::free(urls);
      break;
    }
    ++failures;
    EXPECT_TRUE(result == SQ_NOMEM || result == SQ_ERROR) << nth << ": " << result;
    // A failed call must leave both outputs empty, so the caller has nothing to destroy or free.
    EXPECT_EQ(urls, nullptr) << nth;
    EXPECT_EQ(count, 0u) << nth;
  }
  ASSERT_TRUE(succeeded.has_value());
  EXPECT_EQ(*succeeded, 17u);
  EXPECT_GT(failures, 17 * 2) << "every kept URL's spare object and buffer failed once";
}

TEST_F(EmbeddedUrlTest, RefusesBadArguments) {
  sq_url** urls = nullptr;
  std::uint32_t count = 0;
  sq_url fake;
  // A stack sq_url that SQ_UrlCreate never made is refused, as are a null output and a null
  // handle.
  EXPECT_EQ(sq_url_embedded_urls(handle_, &fake, &urls, &count), SQ_ERROR);
  EXPECT_EQ(sq_url_embedded_urls(handle_, url_, nullptr, &count), SQ_ERROR);
  EXPECT_EQ(sq_url_embedded_urls(handle_, url_, &urls, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_url_embedded_urls(nullptr, url_, &urls, &count), SQ_ERROR);
}

TEST_F(EmbeddedUrlTest, CandidatesAreDottedRunsOfHostCharacters) {
  const struct {
    const char* text;
    const char* candidate;  // null: none
  } cases[] = {
      {"a..b.c", "HTTP://b.c"},
      {"see site.test/x now", "HTTP://site.test/x now"},
      {"x_y-z.t", "HTTP://x_y-z.t"},
      {"1.2", "HTTP://1.2"},
      {"a.", "HTTP://a."},
      {"...", nullptr},
      {".a", nullptr},
      {"abc def", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const char* cursor = c.text;
    char candidate[64];
    const int found = sq_url_next_candidate(&cursor, candidate, sizeof candidate);
    EXPECT_EQ(found, c.candidate != nullptr ? 1 : 0) << c.text;
    if (found == 1) {
      EXPECT_STREQ(candidate, c.candidate) << c.text;
    }
  }

  // The second call resumes where the first left the cursor, so the same text yields x.y z.w, then
  // z.w, then nothing.
  const char* text = "x.y z.w";
  const char* cursor = text;
  char candidate[64];
  ASSERT_EQ(sq_url_next_candidate(&cursor, candidate, sizeof candidate), 1);
  EXPECT_STREQ(candidate, "HTTP://x.y z.w");
  EXPECT_EQ(cursor, text + 3) << "left on the character that ended the run";
  ASSERT_EQ(sq_url_next_candidate(&cursor, candidate, sizeof candidate), 1);
  EXPECT_STREQ(candidate, "HTTP://z.w");
  EXPECT_EQ(sq_url_next_candidate(&cursor, candidate, sizeof candidate), 0);
  cursor = text;
  ASSERT_EQ(sq_url_next_candidate(&cursor, candidate, 10), 1);
  EXPECT_STREQ(candidate, "HTTP://x.");
}
