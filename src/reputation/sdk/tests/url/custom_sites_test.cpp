// Custom sites and custom search keywords: the walk over a URL's domain levels and entry
// kinds, the search parameter of a search site, the keyword lookup and the resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_lists_loader.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "url_fixture.h"

namespace {

// Holds one call's outputs; each number starts at -1 so an assertion can tell a value the call
// never wrote from a real 0 or 1.
struct SiteOutcome {
  int result = -1;
  int matched = -1;
  int final_ = -1;
  std::vector<std::uint32_t> categories;
  std::string parameter;  // the text the parameter pointer and length name
};

// One categories object serves every call: TestSite empties it and seeds it again before each
// call, so calls within a test never see each other's categories.
class CustomSitesTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    UrlTest::SetUp();
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &siteCategories_), SQ_OK);
  }
  void TearDown() override {
    SQ_CategoriesDestroy(handle_, &siteCategories_);
    UrlTest::TearDown();
  }
  // Parses `text`, using `host` as the host header when given, and seeds the categories with
  // `before`. It then runs sq_custom_sites_test with two 1024-byte work buffers and returns the
  // result, the matched and final flags, the categories afterwards and the named search parameter.
  SiteOutcome TestSite(const std::string& text, std::uint32_t rating_flags = 0, const char* host = nullptr,
                       std::vector<std::uint32_t> before = {}) {
    EXPECT_EQ(Parse(text, 0, 0, host), SQ_OK);
    SQ_CategoriesCategoryRemoveAll(handle_, siteCategories_);
    for (auto category : before) SQ_CategoriesCategoryAdd(handle_, siteCategories_, category);
    std::vector<char> work1(1024);
    std::vector<char> work2(1024);
    SiteOutcome outcome;
    const char* parameter = nullptr;
    std::int32_t length = -1;
    outcome.result = sq_custom_sites_test(handle_, url_, siteCategories_, &outcome.matched, &outcome.final_,
                                          &parameter, &length, rating_flags, work1.data(), work2.data(),
                                          work1.size());
    outcome.categories.assign(siteCategories_->items.get(), siteCategories_->items.get() + siteCategories_->count);
    // The pointer names characters inside the URL's CGI text, which do not end there, so exactly
    // `length` of them are copied; a null pointer leaves the empty string the search test expects
    // when nothing is named.
    if (parameter != nullptr) outcome.parameter.assign(parameter, static_cast<std::size_t>(length));
    return outcome;
  }

  sq_categories* siteCategories_ = nullptr;
};

sdktest::SiteSpec Site(std::string text, std::vector<std::uint32_t> categories) {
  sdktest::SiteSpec spec;
  spec.text = std::move(text);
  spec.categories = std::move(categories);
  return spec;
}

TEST_F(CustomSitesTest, PathChildWinsAndOtherPathsFallBackToTheParentDomain) {
  auto child = Site("a.site.test", {});
  child.pathChildren = 1;
  sdktest::LoadCustomSites(handle_, {Site("site.test", {7}), child, Site("a.site.test/x", {9})});
  auto outcome = TestSite("http://a.site.test/x/y");
  EXPECT_EQ(outcome.matched, 1);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{9});
  outcome = TestSite("http://a.site.test/z");
  EXPECT_EQ(outcome.matched, 1);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{7});
  outcome = TestSite("http://other.test/x");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.matched, 0);
}

// Categories 3 and 30 stand before the call; the final entry leaves only 7 and sets final_ to 1,
// while the plain entry also leaves only its own 8 but reports final_ 0.
TEST_F(CustomSitesTest, FinalModeReplacesTheCategoriesTheUrlHad) {
  auto final_site = Site("site.test", {7});
  final_site.mode = kCustomSiteFinal;
  sdktest::LoadCustomSites(handle_, {final_site, Site("plain.test", {8})});
  auto outcome = TestSite("http://site.test/", 0, nullptr, {3, 30});
  EXPECT_EQ(outcome.final_, 1);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{7});
  outcome = TestSite("http://plain.test/", 0, nullptr, {3});
  EXPECT_EQ(outcome.final_, 0);
  EXPECT_EQ(outcome.categories, std::vector<std::uint32_t>{8});
}

// Both entries name q as their search parameter: in lang=en&q=word the scan passes lang=en and
// names q, and query is another name, so nothing is named.
TEST_F(CustomSitesTest, SearchSiteNamesItsSearchParameterInsideTheCgiText) {
  auto search = Site("search.test", {kSearchSiteCategoryA});
  search.searchParameter = "q";
  auto other = Site("find.test", {kSearchSiteCategoryB});
  other.searchParameter = "q";
  sdktest::LoadCustomSites(handle_, {search, other});
  auto outcome = TestSite("http://search.test/s?lang=en&q=word");
  EXPECT_EQ(outcome.parameter, "q");
  EXPECT_EQ(TestSite("http://find.test/s?lang&q=word").parameter, "") << "the scan stops at a name without '='";
  EXPECT_EQ(TestSite("http://search.test/s?lang=en&query=word").parameter, "");
}

TEST_F(CustomSitesTest, AddressWithNamedHostHeaderIsTestedOnTheNameWithoutParents) {
  sdktest::LoadCustomSites(handle_, {Site("test", {5}), Site("site.test", {6})});
  EXPECT_EQ(TestSite("http://10.0.0.1/", 0, "site.test").categories, std::vector<std::uint32_t>{6});
  EXPECT_EQ(TestSite("http://10.0.0.1/", 0, "other.test").matched, 0) << "no parent levels";
  sdktest::LoadCustomSites(handle_, {Site("10.0.0.1", {4})});
  EXPECT_EQ(TestSite("http://10.0.0.1/", 0, "10.0.0.2").categories, std::vector<std::uint32_t>{4});
}

// cgiChildren 1 lets the listed ?x=1 form win with 12; kRateNoCgiEntries skips that entry so the
// domain's 7 applies, and the unlisted ?x=2 also falls back to 7.
TEST_F(CustomSitesTest, CgiChildrenMatchUnlessTheRatingSkipsThem) {
  auto domain = Site("site.test", {7});
  domain.cgiChildren = 1;
  sdktest::LoadCustomSites(handle_, {domain, Site("site.test/p?x=1", {12})});
  EXPECT_EQ(TestSite("http://site.test/p?x=1").categories, std::vector<std::uint32_t>{12});
  EXPECT_EQ(TestSite("http://site.test/p?x=1", kRateNoCgiEntries).categories, std::vector<std::uint32_t>{7});
  EXPECT_EQ(TestSite("http://site.test/p?x=2").categories, std::vector<std::uint32_t>{7});
}

TEST_F(CustomSitesTest, ProtocolAndPortFormsOfTheDomain) {
  auto domain = Site("site.test", {7});
  domain.protoportChildren = 2;
  sdktest::LoadCustomSites(handle_, {domain, Site("http://site.test:80", {11}), Site("site.test:8080", {12}),
                                     Site("https://site.test/a", {13})});
  EXPECT_EQ(TestSite("http://site.test/").categories, std::vector<std::uint32_t>{11}) << "the default port";
  EXPECT_EQ(TestSite("ftp://site.test:8080/").categories, std::vector<std::uint32_t>{12});
  EXPECT_EQ(TestSite("https://site.test/a/b").categories, std::vector<std::uint32_t>{13});
  EXPECT_EQ(TestSite("https://site.test/b").categories, std::vector<std::uint32_t>{7});
}

TEST_F(CustomSitesTest, EmptyTablesMatchNothing) {
  EXPECT_EQ(TestSite("http://site.test/a?b=c").matched, 0);
  sq_categories* categories = siteCategories_;
  int found = -1;
  EXPECT_EQ(sq_custom_search_keywords_test(handle_, "word", categories, &found), 0);
  EXPECT_EQ(found, 0);
}

// The categories are not cleared between calls: boots adds 42 (count 1), then shoes adds 40 and
// 41, giving count 3.
TEST_F(CustomSitesTest, KeywordsAddTheirCategories) {
  sdktest::LoadCustomKeywords(handle_, {{"shoes", {40, 41}}, {"boots", {42}}, {"hats", {43}}});
  int found = -1;
  EXPECT_EQ(sq_custom_search_keywords_test(handle_, "boots", siteCategories_, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(sq_custom_search_keywords_test(handle_, "shoes", siteCategories_, &found), 0);
  EXPECT_EQ(siteCategories_->count, 3);
  EXPECT_EQ(sq_custom_search_keywords_test(handle_, "Boots", siteCategories_, &found), 0);
  EXPECT_EQ(found, 0) << "the digest is case-sensitive";
}

// The pending reset empties only the pending site list and leaves both active entries; the active
// reset then empties the table so site.test no longer matches, and kResetBoth clears both keyword
// parts.
TEST_F(CustomSitesTest, ResetsEmptyTheChosenPartsAndDestructionFreesTheRest) {
  sdktest::LoadCustomSites(handle_, {Site("site.test", {7}), Site("other.test", {8})});
  sdktest::LoadCustomKeywords(handle_, {{"shoes", {40}}});
  sdktest::AddPendingSite(handle_, "pending.test", {1, 2});
  sdktest::AddPendingKeyword(handle_, "pending");
  EXPECT_EQ(sq_custom_sites_reset(handle_, sqsdk::kResetPending), 0);
  EXPECT_EQ(Drel_ListFirst(handle_->lists.custom_sites_pending.get()), nullptr);
  EXPECT_EQ(handle_->lists.custom_sites_active.count, 2);
  EXPECT_EQ(sq_custom_sites_reset(handle_, sqsdk::kResetActive), 0);
  EXPECT_EQ(handle_->lists.custom_sites_active.count, 0);
  EXPECT_EQ(TestSite("http://site.test/").matched, 0);
  EXPECT_EQ(sq_custom_search_keywords_reset(handle_, sqsdk::kResetBoth), 0);
  EXPECT_EQ(handle_->lists.keywords_active.entries, nullptr);
  EXPECT_EQ(Drel_ListFirst(handle_->lists.keywords_pending.get()), nullptr);
  // The parts loaded again here are left for the handle's destruction to free, as the test's name
  // states.
  sdktest::LoadCustomSites(handle_, {Site("site.test", {7})});
  sdktest::LoadCustomKeywords(handle_, {{"shoes", {40}}});
  sdktest::AddPendingSite(handle_, "pending.test", {1});
  sdktest::AddPendingKeyword(handle_, "pending");
}

}  // namespace
