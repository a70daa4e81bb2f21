// URL patterns: the wildcard match both ways, and the active list applied to parsed URLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "local_lists_loader.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/url/sq_url_patterns.h"
#include "url_fixture.h"

namespace {

// One call: pattern and text, passed with their strlen lengths, the direction (0 forward, 1
// reverse) and the expected result.
struct WildcardCase {
  const char* pattern;
  const char* text;
  int reverse;
  int expected;
};

// Forward, the pattern must cover a prefix of the text (ab matches abc); reversed, a suffix
// (site.test matches mysite.test, and *.site.test needs something before .site.test). An empty
// pattern never matches, * alone matches the empty text, and case counts.
TEST(UrlPatternMatch, WildcardsMatchPrefixForwardAndSuffixInReverse) {
  const WildcardCase cases[] = {
      {"ab", "abc", 0, 1},           {"a*c", "abbbc", 0, 1},         {"a*c", "ac", 0, 1},
      {"a*c", "abd", 0, 0},          {"*", "", 0, 1},                {"", "abc", 0, 0},
      {"", "", 0, 0},                {"abc", "ab", 0, 0},            {"a*b*", "ab", 0, 1},
      {"a*bc", "abxbc", 0, 1},       {"a*bc", "abbc", 0, 1},         {"x", "abc", 0, 0},
      {"site.test", "a.site.test", 1, 1}, {"site.test", "mysite.test", 1, 1}, {"*.site.test", "b.site.test", 1, 1},
      {"*.site.test", "site.test", 1, 0}, {"site.test", "site.tesx", 1, 0},   {"*", "", 1, 1},
      {"", "x", 1, 0},               {"a*", "xa", 1, 1},          {"a*", "xb", 1, 0},             {"*a", "xa", 1, 1},
      {"Site", "site", 0, 0},
      // Once the text is used up, exactly one '*' may be left of the pattern.
      {"a**", "a", 0, 0},            {"**", "", 0, 0},               {"a**", "ab", 0, 1},
      {"**", "x", 0, 1},             {"a*", "a", 0, 1},              {"**.test", ".test", 1, 0},
      {"*.test", ".test", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sq_pattern_match(c.pattern, static_cast<std::uint32_t>(std::strlen(c.pattern)), c.text,
                               static_cast<std::uint32_t>(std::strlen(c.text)), c.reverse),
              c.expected)
        << c.pattern << " / " << c.text << " reverse " << c.reverse;
}

TEST(UrlPatternMatch, PatternLengthLimitsThePatternUsed) {
  // Only the first 2 characters, ab, are used, and they cover a prefix of abc.
  EXPECT_EQ(sq_pattern_match("abZZZ", 2, "abc", 3, 0), 1);
  // Reversed over all 6 characters, ZZtest is longer than atest and cannot be its suffix; forward
  // over 4, ZZte is no prefix of atest.
  EXPECT_EQ(sq_pattern_match("ZZtest", 6, "atest", 5, 1), 0);
  EXPECT_EQ(sq_pattern_match("ZZtest", 4, "atest", 5, 0), 0);
}

// Logs at the info level so the Rebuilt url string message can be collected with
// sdktest::TakeMessages.
class UrlPatternsTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    UrlTest::SetUp();
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &categories_), SQ_OK);
    SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  }
  void TearDown() override {
    SQ_CategoriesDestroy(handle_, &categories_);
    UrlTest::TearDown();
  }
  void Categorise(const std::vector<std::uint32_t>& values) {
    SQ_CategoriesCategoryRemoveAll(handle_, categories_);
    for (auto value : values) SQ_CategoriesCategoryAdd(handle_, categories_, value);
  }
  std::vector<std::uint32_t> Categories() const {
    return {categories_->items.get(), categories_->items.get() + categories_->count};
  }
  // The result and matched flag of testing `text` against the loaded list.
  std::pair<int, int> Test(const std::string& text, std::size_t work_size = 512) {
    EXPECT_EQ(Parse(text), SQ_OK);
    std::vector<char> work(work_size);
    int matched = -1;
    const int result = sq_patterns_test(handle_, url_, categories_, &matched, work.data(), work.size());
    return {result, matched};
  }

  sq_categories* categories_ = nullptr;
};

// An entry with these flags and output categories; the texts are set where a test needs them.
sdktest::PatternSpec PatternOf(std::uint32_t flags, std::vector<std::uint32_t> output) {
  sdktest::PatternSpec spec;
  spec.flags = flags;
  spec.output = std::move(output);
  return spec;
}

// Everything but the domain is a wildcard and no category condition applies; adding
// kPatternAnyDomain gives an entry that matches every URL.
constexpr std::uint32_t kAnyButDomain = kPatternAnyProtocol | kPatternAnyPort | kPatternAnyPath |
                                        kPatternNoCategoryCondition;

TEST_F(UrlPatternsTest, EmptyListMatchesNothingWithoutBuildingTheText) {
  // Drains earlier messages so only those of this test are checked.
  sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_EQ(Test("http://site.test/a"), std::make_pair(0, 0));
  for (const auto& message : sdktest::TakeMessages(SQ_LOG_INFO))
    EXPECT_EQ(message.find("Rebuilt url string"), std::string::npos) << message;
}

TEST_F(UrlPatternsTest, DomainPortAndPathPartsAreCutFromTheRebuiltText) {
  auto spec = PatternOf(kPatternAnyProtocol | kPatternNoCategoryCondition | kPatternDomainReverse, {12});
  spec.domain = "site.test";
  spec.port = "80";
  spec.path = "a/*x=1";
  sdktest::LoadPatterns(handle_, {spec});
  EXPECT_EQ(Test("http://www.site.test/a/b?x=1"), std::make_pair(0, 1));
  EXPECT_EQ(Categories(), std::vector<std::uint32_t>{12});
  const auto messages = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Rebuilt url string: www.site.test:80/a/b?x=1"),
            messages.end());
  // Clears the 12 the match added before the cases that must fail.
  Categorise({});
  EXPECT_EQ(Test("http://www.site.test:81/a/b?x=1"), std::make_pair(0, 0)) << "a port of its own";
  EXPECT_EQ(Test("http://www.site.test/b?x=1"), std::make_pair(0, 0)) << "another path";
  // site.testing does not end in site.test, so the reverse domain match fails.
  EXPECT_EQ(Test("http://www.site.testing/a/b?x=1"), std::make_pair(0, 0)) << "another domain";
}

TEST_F(UrlPatternsTest, ProtocolIsComparedExactly) {
  // With kPatternAnyProtocol taken out, the entry's https must equal the URL's protocol.
  auto spec = PatternOf((kAnyButDomain & ~kPatternAnyProtocol) | kPatternAnyDomain, {4});
  spec.protocol = "https";
  sdktest::LoadPatterns(handle_, {spec});
  EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 0));
  EXPECT_EQ(Test("https://site.test/"), std::make_pair(0, 1));
}

// The first entry applies only to uncategorised URLs and adds 1000; the second needs 3 or 8. With
// 5 and 9 the URL is categorised yet shares neither; with 1 and 8 it shares 8, and 2000 is merged
// in to give 1, 8, 2000.
TEST_F(UrlPatternsTest, CategoryConditionsDecideWhichEntryApplies) {
  const std::uint32_t conditioned = (kAnyButDomain & ~kPatternNoCategoryCondition) | kPatternAnyDomain;
  auto shared = PatternOf(conditioned, {2000});
  shared.input = {3, 8};
  sdktest::LoadPatterns(handle_, {PatternOf(conditioned | kPatternOnlyUncategorised, {1000}), shared});
  Categorise({});
  EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 1));
  EXPECT_EQ(Categories(), std::vector<std::uint32_t>{1000});
  Categorise({5, 9});
  EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 0)) << "no input category shared";
  Categorise({1, 8});
  EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 1));
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{1, 8, 2000}));
}

// Override 1 replaces 5 and 9 with the entry's 7 and 3, read back as 3, 7; override 0 merges them
// into 3, 5, 7, 9. Each pass loads the list again, replacing the previous one.
TEST_F(UrlPatternsTest, OverrideReplacesTheCategoriesElseTheyMerge) {
  for (std::uint32_t override_categories : {1u, 0u}) {
    auto spec = PatternOf(kAnyButDomain | kPatternAnyDomain, {7, 3});
    spec.overrideCategories = override_categories;
    sdktest::LoadPatterns(handle_, {spec});
    Categorise({5, 9});
    EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 1));
    const std::vector<std::uint32_t> expected =
        override_categories == 1 ? std::vector<std::uint32_t>{3, 7} : std::vector<std::uint32_t>{3, 5, 7, 9};
    EXPECT_EQ(Categories(), expected);
  }
}

// An 8-byte buffer cannot hold the rebuilt site.test/a/long/path, so the call returns 1, matches
// nothing and adds no category.
TEST_F(UrlPatternsTest, TextLongerThanTheWorkBufferFailsTheTest) {
  sdktest::LoadPatterns(handle_, {PatternOf(kAnyButDomain | kPatternAnyDomain, {7})});
  EXPECT_EQ(Test("http://site.test/a/long/path", 8), std::make_pair(1, 0));
  EXPECT_EQ(categories_->count, 0);
}

TEST_F(UrlPatternsTest, ResetsFreeTheChosenListsAndDestructionFreesBoth) {
  // named has domain x and lacks kPatternAnyDomain, so the list holds two different entries.
  auto named = PatternOf(kAnyButDomain, {8});
  named.domain = "x";
  const std::vector<sdktest::PatternSpec> two = {PatternOf(kAnyButDomain | kPatternAnyDomain, {7}), named};
  sdktest::LoadPatterns(handle_, two);
  sdktest::LoadPatterns(handle_, two, true);
  // Reset 2 frees the pending list and zeroes its counter but keeps the active list; reset 1 then
  // frees the active list, after which nothing matches.
  EXPECT_EQ(sq_patterns_reset(handle_, 2), 0);
  EXPECT_EQ(handle_->lists.patterns_pending, nullptr);
  EXPECT_EQ(handle_->lists.patterns_pending_counters[0], 0u);
  ASSERT_NE(handle_->lists.patterns_active, nullptr);
  EXPECT_EQ(sq_patterns_reset(handle_, 1), 0);
  EXPECT_EQ(handle_->lists.patterns_active, nullptr);
  EXPECT_EQ(Test("http://site.test/"), std::make_pair(0, 0));
  sdktest::LoadPatterns(handle_, two);
  sdktest::LoadPatterns(handle_, two, true);
  // The handle's destruction frees both lists (the sanitizer reports any entry left).
}

}  // namespace
