// The database test of a URL: domain levels, children, protocol and port forms, exact
// matches, embedded URLs and search sites, on databases built from rows of text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/database/sq_testurl.h"
#include "reputation/sdk/database/sq_url_data.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/tests/url/url_fixture.h"

namespace {

using sdktest::Row;

// What one _testurl call gives back. found starts at -1 so that an unset result stands out.
struct TestUrlOutcome {
  int found = -1;
  std::vector<std::uint32_t> categories;
  std::int32_t reputation = 0;
  std::uint32_t resultFlags = 0;
  std::uint32_t exact = 0;
  std::string repFrom;
  std::string catBy;
  std::string parameter;
  int disableEmbedded = 0;
};

// The texts looked up, in order, as the hook saw them.
std::vector<std::string>& LookedUpTexts() {
  // A function-local static, because the hook is a plain function and cannot reach the fixture;
  // SetUp and Run clear it.
  static std::vector<std::string> texts;
  return texts;
}

// Records each text, then hands the lookup to the given fetch, so results match a run without the
// hook.
int RecordingHook(sq_handle* handle, const char* text, const unsigned char* key, std::int32_t set,
                  sq_categories* categories, std::int32_t* reputation, std::uint16_t* flags, std::uint32_t* path_id,
                  sq_url_fetch_function fetch) {
  LookedUpTexts().emplace_back(text);
  return fetch(handle, text, key, set, categories, reputation, flags, path_id);
}

class TestUrlTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    UrlTest::SetUp();
    // Every lookup _testurl makes now passes through RecordingHook.
    handle_->urlLookupHook = RecordingHook;
    LookedUpTexts().clear();
  }
  void Load(const std::vector<sdktest::UrlRow>& rows,
            const std::vector<std::pair<std::string, std::string>>& sites = {}) {
    sdktest::DatabaseBuilder builder;
    builder.Header({}).UrlRows(rows);
    // The search-site section is built only when sites are given.
    if (!sites.empty()) builder.SearchSites(sites);
    builder.Install(handle_);
  }
  TestUrlOutcome Run(const std::string& text, const char* host = nullptr, std::uint32_t rating_flags = kRateKeepSourceTexts,
                     int embedded = 0) {
    EXPECT_EQ(Parse(text, 0, 0, host), SQ_OK);
    // Cleared after parsing, so only the lookups of _testurl itself are recorded.
    LookedUpTexts().clear();
    sq_attributes* attributes = nullptr;
    sq_categories* categories = nullptr;
    EXPECT_EQ(SQ_AttributesCreate(handle_, &attributes), SQ_OK);
    EXPECT_EQ(SQ_CategoriesCreate(handle_, &categories), SQ_OK);
    std::vector<char> text1(2048);
    std::vector<char> text2(2048);
    TestUrlOutcome outcome;
    const char* parameter = nullptr;
    std::int32_t length = 0;
    outcome.found = _testurl(handle_, url_, attributes, categories, &parameter, &length, &outcome.disableEmbedded,
                             rating_flags, kAnyCategorySet, embedded, text1.data(), text2.data(), text1.size());
    outcome.categories.assign(categories->items.get(), categories->items.get() + categories->count);
    outcome.reputation = attributes->reputation;
    outcome.resultFlags = attributes->resultFlags;
    // valueA is read as the exact-match mark; the tests expect 1 only when the base level or an
    // exact entry matched.
    outcome.exact = attributes->valueA;
    if (attributes->repFrom.text) outcome.repFrom = attributes->repFrom.text.get();
    if (attributes->catBy.text) outcome.catBy = attributes->catBy.text.get();
    if (parameter != nullptr) outcome.parameter.assign(parameter, static_cast<std::size_t>(length));
    SQ_CategoriesDestroy(handle_, &categories);
    SQ_AttributesDestroy(handle_, &attributes);
    return outcome;
  }
  void TearDown() override {
    // Unloads the database that Load installed, before the base fixture tears down.
    sq_database_unload(handle_, nullptr);
    UrlTest::TearDown();
  }
};

TEST_F(TestUrlTest, ExactChildBelowTheBaseLevelWithoutItsPrefix) {
  Load({Row("site.test", {7}, -10, kUrlFlagHasChildren), Row("site.test/a/b?x=1&y=2", {9}, -50)});
  const auto outcome = Run("http://www.site.test/a/b?x=1&y=2");
  EXPECT_EQ(outcome.found, 1);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{9});
  EXPECT_EQ(outcome.exact, 1u);
  EXPECT_EQ(outcome.catBy, "site.test/a/b?x=1&y=2");
  EXPECT_EQ(outcome.repFrom, "site.test/a/b?x=1&y=2");
  EXPECT_EQ(outcome.reputation, -50);
}

TEST_F(TestUrlTest, PathFormsAfterTheCgiForms) {
  Load({Row("site.test", {7}, 0, kUrlFlagHasChildren), Row("site.test/a", {9})});
  const auto outcome = Run("http://www.site.test/a/b?x=1&y=2");
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{9});
  EXPECT_EQ(outcome.exact, 0u);
  // Host levels are tried from the whole host down to the entry with children. Then comes the path
  // with its whole query, minus one parameter at a time from the end, then shorter paths.
  const std::vector<std::string> expected = {"www.site.test", "site.test",   "site.test/a/b?x=1&y=2",
                                             "site.test/a/b?x=1",          "site.test/a/b", "site.test/a"};
  EXPECT_EQ(LookedUpTexts(), expected);
}

TEST_F(TestUrlTest, DomainLevelsFromTheWholeDomainDown) {
  Load({Row("site.test", {7}, 3)});
  const auto outcome = Run("http://a.b.site.test/");
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{7});
  EXPECT_EQ(outcome.catBy, "site.test");
  // The host a.b.site.test matched only at its site.test level, so the match is not exact.
  EXPECT_EQ(outcome.exact, 0u) << "not the base level";
  EXPECT_EQ(LookedUpTexts(), (std::vector<std::string>{"a.b.site.test", "b.site.test", "site.test"}));
  EXPECT_EQ(Run("http://site.test/").exact, 1u);
  EXPECT_EQ(Run("http://other.test/").found, 0);
}

TEST_F(TestUrlTest, AddressUrlsWalkTheirHostHeaderName) {
  Load({Row("site.test", {7})});
  // For an address URL the host header name is walked instead; without one, only the address
  // itself is looked up.
  EXPECT_EQ(Run("http://10.0.0.1/", "a.site.test").categories, std::vector<std::uint32_t>{7});
  EXPECT_EQ(Run("http://10.0.0.1/").found, 0);
  EXPECT_EQ(LookedUpTexts(), std::vector<std::string>{"10.0.0.1"});
}

TEST_F(TestUrlTest, UnratedLevelIsFoundButTheWalkGoesOn) {
  // The unrated level supplies the reputation (-20) but no categories, so the walk goes on to
  // site.test for category 7.
  Load({sdktest::UnratedRow("a.site.test", -20), Row("site.test", {7}, 5)});
  const auto outcome = Run("http://a.site.test/");
  EXPECT_EQ(outcome.found, 1);
  EXPECT_EQ(outcome.reputation, -20) << "the first level found gives the reputation";
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{7});
}

TEST_F(TestUrlTest, EmbeddedUrlStopsAtAnEntryThatDisablesEmbeddedChecking) {
  Load({Row("site.test", {7}, 0, kUrlFlagHasChildren | kUrlFlagDisableEmbedded), Row("site.test/a", {9})});
  // When checking an embedded URL, the flag on site.test stops the walk before its child. The
  // level's own category 7 is not returned either.
  auto outcome = Run("http://site.test/a", nullptr, 0, 1);
  EXPECT_TRUE(outcome.categories.empty());
  EXPECT_EQ(LookedUpTexts(), std::vector<std::string>{"site.test"}) << "no child tested";
  outcome = Run("http://site.test/a", nullptr, 0, 0);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{9});
  // Outside embedded checking the child is found, and the flag comes back through the
  // disableEmbedded output.
  EXPECT_EQ(outcome.disableEmbedded, 1);
}

TEST_F(TestUrlTest, SearchSiteGivesItsParameterName) {
  Load({Row("search.test", {kSearchSiteCategoryA}, 0, kUrlFlagSearchSite)}, {{"search.test", "q"}});
  const auto outcome = Run("http://search.test/s?q=x");
  // The reported length covers a 20-character field: the name "q" followed by 19 NULs.
  EXPECT_EQ(outcome.parameter, std::string("q") + std::string(19, '\0'));
  EXPECT_EQ(outcome.resultFlags & kUrlFlagSearchSite, kUrlFlagSearchSite);
}

TEST_F(TestUrlTest, ProtocolAndPortFormsOfTheLevel) {
  Load({Row("site.test", {7}, 0, kUrlFlagProtocolPort), Row("https://site.test:443", {11}, -60),
        Row("site.test:8080", {12})});
  auto outcome = Run("https://site.test/");
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{11});
  EXPECT_EQ(outcome.catBy, "https://site.test:443");
  EXPECT_EQ(outcome.reputation, -60);
  outcome = Run("http://site.test:8080/");
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{12});
  outcome = Run("http://site.test:81/");
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{7}) << "no form: the level's own categories";
}

TEST(TestUrlHelpers, CgiIsCutAtTheFirstColonAfterTheQuestionMark) {
  const struct {
    const char* text;
    int cut;
    const char* after;
  } cases[] = {{"a:b/c?x=1:2&y", 1, "a:b/c?x=1"}, {"a/c?x=1", 0, "a/c?x=1"}, {"a:b/c", 0, "a:b/c"}};
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(sq_url_cut_cgi_at_colon(text.data()), c.cut) << c.text;
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

}  // namespace
