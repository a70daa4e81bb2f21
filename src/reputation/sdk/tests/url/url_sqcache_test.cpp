// The URL search of the result cache: its candidates in order, and which hits it accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/url/sq_url_sqcache.h"
#include "url_fixture.h"

namespace {

class UrlCacheSearchTest : public urltest::UrlTest {
 protected:
  // sq_sqcache_cleanup runs before sq_sqcache_init and takes no handle, so each test starts
  // without the entries an earlier test stored.
  void SetUp() override {
    UrlTest::SetUp();
    sq_sqcache_cleanup();
    ASSERT_EQ(sq_sqcache_init(handle_), 0);
    ASSERT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &cacheCategories_), SQ_OK);
  }
  void TearDown() override {
    SQ_CategoriesDestroy(handle_, &cacheCategories_);
    SQ_AttributesDestroy(handle_, &attributes_);
    UrlTest::TearDown();
  }
  // The candidate texts a search of the URL tries, read from the trace.
  std::vector<std::string> Candidates(const std::string& text) {
    EXPECT_EQ(Parse(text), SQ_OK);
    // Each candidate is logged at info level, and draining the messages first leaves the later
    // take holding only this search's messages.
    SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
    sdktest::TakeMessages(SQ_LOG_INFO);
    int stale = 0;
    int refresh = 0;
    // With no entry accepted, the search returns 1 after trying every candidate; the children test
    // below gets 0 for an accepted hit.
    EXPECT_EQ(sq_sqcache_urlsearch(handle_, url_, attributes_, cacheCategories_, &stale, &refresh), 1);
    std::vector<std::string> candidates;
    const std::string prefix = "Cache: Searching for URL: ";
    for (const auto& message : sdktest::TakeMessages(SQ_LOG_INFO))
      if (message.rfind(prefix, 0) == 0) candidates.push_back(message.substr(prefix.size()));
    return candidates;
  }
  // Keys the entry by the 16-byte MD5 of text, the form under which the children test's search
  // finds it by candidate text; the reputation is always -70.
  void Store(const std::string& text, std::uint32_t flags, std::uint32_t category) {
    sq_sqcache_result result;
    result.reputation = -70;
    result.resultFlags = flags;
    sq_categories* categories = nullptr;
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &categories), SQ_OK);
    SQ_CategoriesCategoryAdd(handle_, categories, category);
    unsigned char key[16];
    Drel_Md5String(text.c_str(), key, sizeof key);
    ASSERT_EQ(sq_sqcache_add(handle_, key, &result, categories), 0);
    SQ_CategoriesDestroy(handle_, &categories);
  }

  sq_attributes* attributes_ = nullptr;
  sq_categories* cacheCategories_ = nullptr;
};

// Expects 72 candidates: four scheme/port variants, each over three domain levels, each with the
// bare host, the path from longest to shortest, and two query forms that come out equal for x=1.
TEST_F(UrlCacheSearchTest, CandidatesInOrderForEachVariantAndDomainLevel) {
  std::vector<std::string> expected;
  const std::pair<std::string, std::string> variants[] = {{"http://", ":80"}, {"http://", ""}, {"", ":80"}, {"", ""}};
  for (const auto& [scheme, port] : variants)
    for (const std::string domain : {"www.site.test", "site.test", "test"})
      for (const std::string rest : {"", "/a/b/c", "/a/b", "/a", "/a/b/c?x=1", "/a/b/c?x=1"})
        expected.push_back(scheme + domain + port + rest);
  EXPECT_EQ(Candidates("http://www.site.test/a/b/c?x=1"), expected);
}

TEST_F(UrlCacheSearchTest, ColonCutCandidateOnlyWithAColonInTheQuery) {
  const auto candidates = Candidates("http://t/a?x=1:2&y=3");
  const std::vector<std::string> first = {"http://t:80", "http://t:80/a", "http://t:80/a?x=1:2", "http://t:80/a?x=1",
                                          "http://t:80/a?x=1:2&y=3"};
  ASSERT_GE(candidates.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(candidates.begin(), candidates.begin() + 5), first);
  EXPECT_EQ(Candidates("http://t/"), (std::vector<std::string>{"http://t:80", "http://t", "t:80", "t"}));
}

TEST_F(UrlCacheSearchTest, ParentEntryAppliesOnlyWithTheChildrenFlag) {
  Store("site.test/a", 0, 44);
  Store("http://site.test", SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN, 45);
  ASSERT_EQ(Parse("http://www.site.test/a/b"), SQ_OK);
  int stale = 0;
  int refresh = 0;
  EXPECT_EQ(sq_sqcache_urlsearch(handle_, url_, attributes_, cacheCategories_, &stale, &refresh), 0);
  EXPECT_EQ(attributes_->reputation, -70);
  EXPECT_EQ(std::vector<std::uint32_t>(cacheCategories_->items.get(), cacheCategories_->items.get() + cacheCategories_->count),
            std::vector<std::uint32_t>{45});
  // Restarting the cache drops both entries and leaves only the entry without the flag.
  sq_sqcache_cleanup();
  ASSERT_EQ(sq_sqcache_init(handle_), 0);
  Store("site.test/a", 0, 44);
  SQ_CategoriesCategoryRemoveAll(handle_, cacheCategories_);
  EXPECT_EQ(sq_sqcache_urlsearch(handle_, url_, attributes_, cacheCategories_, &stale, &refresh), 1);
  EXPECT_EQ(cacheCategories_->count, 0) << "the ignored entry's categories are removed";
}

// With the children flag, the answer is stored under the MD5 of repFrom.text and not under the
// entry key; with no such text, a null entry or null attributes, the result is 1.
TEST_F(UrlCacheSearchTest, AddStoresUnderTheRepFromTextWhenTheAnswerAppliesToChildren) {
  unsigned char entry[16];
  Drel_Md5String("http://site.test/a/b", entry, sizeof entry);
  attributes_->resultFlags = SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN;
  EXPECT_EQ(_sq_add_sqcache_cacheable_or_entry_url(handle_, entry, attributes_, cacheCategories_), 1)
      << "no rep_from text";
  // The 12 bytes hold the 11 characters of site.test/a plus the terminating null.
  attributes_->repFrom.text = std::make_unique<char[]>(12);
  std::memcpy(attributes_->repFrom.text.get(), "site.test/a", 12);
  attributes_->reputation = -33;
  EXPECT_EQ(_sq_add_sqcache_cacheable_or_entry_url(handle_, entry, attributes_, cacheCategories_), 0);
  unsigned char cacheable[16];
  Drel_Md5String("site.test/a", cacheable, sizeof cacheable);
  sq_sqcache_result result;
  EXPECT_EQ(sq_sqcache_get(handle_, cacheable, &result, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(result.reputation, -33);
  EXPECT_EQ(sq_sqcache_get(handle_, entry, &result, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(_sq_add_sqcache_cacheable_or_entry_url(handle_, nullptr, attributes_, cacheCategories_), 1);
  EXPECT_EQ(_sq_add_sqcache_cacheable_or_entry_url(handle_, entry, nullptr, cacheCategories_), 1);
}

}  // namespace
