// The URL rating flow: the order of its states, the merge of the results of the base URL and
// the URLs embedded in it, and the entry point's hand-over.
#include "reputation/sdk/tests/rating/url_rating_fixture.h"
#include "reputation/sdk/tests/url/local_lists_loader.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/url/sq_custom_sites.h"

namespace {

using sdktest::Row;
using sdktest::UrlRatingTest;
using Walk = UrlRatingTest::Walk;
using States = std::vector<std::string>;

// Rates a base URL whose host has a database row, with kLocalOnly and kUrlFindSource. The walk
// records every state in the order it ran and, beside it, the thread it ran on.
TEST_F(UrlRatingTest, ADatabaseKnownBaseIsRatedInTheCallersThread) {
  Load({Row("site.test", {7, 9}, 30)});
  EXPECT_EQ(RateUrl("http://site.test/", kLocalOnly | sqsdk::kUrlFindSource), SQ_OK);
  const Walk walk = TakeWalk();
  EXPECT_EQ(walk.states, (States{"Categorize Base", "Do Embeddeds?", "Categorize Embeddeds", "Do DNS?", "Do Solvique?",
                                 "Do Rewrite?", "Pattern Match", "Finish"}));
  ASSERT_FALSE(walk.threads.empty());
  // Every recorded state ran on the same thread as the first one, so nothing was handed to another
  // thread.
  for (const std::string& thread : walk.threads) EXPECT_EQ(thread, walk.threads.front());
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(attributes_->reputation, 30);
  EXPECT_EQ(attributes_->reputationSource, 1);
  EXPECT_EQ(RepFrom(), "site.test");
  EXPECT_EQ(CatBy(), "site.test");
  EXPECT_EQ(patternMatched_, 0);
  // No request reached the scripted manager, so the local row alone produced the result, its
  // source and its categories.
  EXPECT_TRUE(manager_->Sent().empty());
}

TEST_F(UrlRatingTest, AnExpiredDatabaseEndsTheRatingAtOnce) {
  Load({Row("site.test", {7}, 30)}, {"test"}, -10);
  EXPECT_EQ(RateUrl("http://site.test/?u=a.test", 0), SQ_OK);
  // Expiry is checked right after the base is categorized. The flow then goes straight to Finish:
  // the URL embedded in the query is never looked at, no cloud request is sent, and the reputation
  // stays unknown.
  EXPECT_EQ(TakeWalk().states, (States{"Categorize Base", "Expired?", "Finish"}));
  EXPECT_TRUE(manager_->Sent().empty());
  EXPECT_EQ(attributes_->reputation, SQ_REPUTATION_UNKNOWN);
  EXPECT_EQ(attributes_->reputationSource, 0);
  EXPECT_EQ(handle_->database->expiredFlags & 1u, 1u);
}

// Base 30, A.TEST 20, B.TEST 40: the reputation is the highest of the three, with B.TEST as its
// source. Categories are the union 7, 8, 9, but the category source stays the first one merged.
// Rows stored in upper case still match the lower-case hosts in the query.
TEST_F(UrlRatingTest, TheHighestReputationOfBaseAndEmbeddedUrlsWinsWithItsSource) {
  Load({Row("site.test", {7}, 30), Row("A.TEST", {8}, 20), Row("B.TEST", {9}, 40)});
  EXPECT_EQ(RateUrl("http://site.test/?a=a.test&b=b.test", kLocalOnly | sqsdk::kUrlFindSource), SQ_OK);
  EXPECT_EQ(attributes_->reputation, 40);
  EXPECT_EQ(RepFrom(), "B.TEST");
  EXPECT_EQ(CatBy(), "site.test") << "the first category source merged";
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{7, 8, 9}));
}

// kUrlAllMethods skips every rating method, so after the base is categorized the flow goes to
// Error. The status is SQ_ERROR even though the database knows the host.
TEST_F(UrlRatingTest, AllMethodsSkippedEndsInError) {
  Load({Row("site.test", {7}, 30)});
  EXPECT_EQ(RateUrl("http://site.test/", sqsdk::kUrlAllMethods), SQ_ERROR);
  const Walk walk = TakeWalk();
  EXPECT_EQ(walk.states, (States{"Categorize Base", "Error", "Finish"}));
  EXPECT_TRUE(sdktest::HoldsMessage(walk.messages, "URL rating did not successfully return"));
}

// Each case loads its rows and queues one failing reply with SQ_TIMEOUT. Only the last states of
// the walk are compared, since the states before them are the same in both cases.
TEST_F(UrlRatingTest, ACloudFailureFailsTheRatingOnlyWithoutALocalResult) {
  const struct {
    const char* name;
    const char* url;
    std::vector<sdktest::UrlRow> rows;
    int status;
    States tail;
  } cases[] = {
      {"known locally, asked anyway", "http://site.test/a", {Row("site.test", {7}, 30, sqsdk::kUrlResultQuerySq)}, SQ_OK,
       {"Solvique Lookup", "Pattern Match", "Finish"}},
      {"unknown", "http://site.test/", {Row("other.test", {7}, 30)}, SQ_TIMEOUT, {"Solvique Lookup", "Finish"}},
  };
  for (const auto& c : cases) {
    Load(c.rows);
    manager_->Push({sdktest::Reply::kFail, {}, SQ_TIMEOUT});
    // First case: a row flagged kUrlResultQuerySq makes the cloud be asked despite a local hit;
    // its failure is ignored, the status is SQ_OK and Pattern Match still runs. Second case: there
    // is no local result, so the timeout becomes the status and Pattern Match is skipped.
    EXPECT_EQ(RateUrl(c.url, sqsdk::kUrlSkipDns), c.status) << c.name;
    const States states = TakeWalk().states;
    ASSERT_GE(states.size(), c.tail.size()) << c.name;
    // The tail is cut from the end with tail.size() elements; the ASSERT_GE above keeps this
    // iterator arithmetic inside the vector.
    EXPECT_EQ(States(states.end() - static_cast<std::ptrdiff_t>(c.tail.size()), states.end()), c.tail) << c.name;
  }
}

// A null handle, URL, categories or attributes gives SQ_ERROR. An empty URL is invalid, and a URL
// longer than SQ_URL_MAX_LENGTH is too long. A handle in sharing-service mode refuses to rate, so
// the mode is set back to client for the other tests.
TEST_F(UrlRatingTest, RefusesBadCallsAndUnusableUrls) {
  EXPECT_EQ(SQ_RateUrl(nullptr, "http://site.test/", 0, nullptr, categories_, attributes_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_RateUrl(handle_, nullptr, 0, nullptr, categories_, attributes_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_RateUrl(handle_, "http://site.test/", 0, nullptr, nullptr, attributes_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_RateUrl(handle_, "http://site.test/", 0, nullptr, categories_, nullptr, nullptr), SQ_ERROR);
  EXPECT_EQ(RateUrl("", 0), SQ_URL_INVALID);
  EXPECT_EQ(RateUrl("http://site.test/" + std::string(SQ_URL_MAX_LENGTH, 'a'), 0), SQ_URL_TOO_LONG);
  handle_->network.mode = sqsdk::kModeSharingService;
  EXPECT_EQ(RateUrl("http://site.test/", 0), SQ_ERROR);
  handle_->network.mode = sqsdk::kModeClient;
  // None of the refused calls reached the network.
  EXPECT_TRUE(manager_->Sent().empty());
}

}  // namespace

namespace {

using sdktest::Row;
using sdktest::UrlRatingTest;

TEST_F(UrlRatingTest, LocalRatingEdgeCases) {
  Load({Row("site.test", {7}, 30), Row("A.TEST", {8}, 20)}, {"test", "TEST"});
  sdktest::LoadCustomSites(handle_, {{"final.test", {50}, 0, 0, 0, kCustomSiteFinal, ""},
                                     {"plain.test", {51}, 0, 0, 0, 0, ""}});
  const struct {
    const char* url;
    std::vector<std::uint32_t> categories;
  } cases[] = {
      {"http://final.test/", {50}},                  // a final custom site: nothing else asked
      {"http://plain.test/", {51}},                  // a custom site: the database is skipped
      {"http://site.test./", {7}},                   // found again without the trailing dot
      {"http://other.test/?a=a.test&b=x.123", {8}},  // an embedded URL of TLD 123 is dropped
  };
  // Each case expects exactly its listed categories. The custom-site cases show no database
  // category beside theirs.
  for (const auto& c : cases) {
    EXPECT_EQ(RateUrl(c.url, kLocalOnly), SQ_OK) << c.url;
    EXPECT_EQ(Categories(), c.categories) << c.url;
  }
  EXPECT_EQ(Hits()[0], 2u) << "two custom-site results";
}

TEST_F(UrlRatingTest, WithoutATldListEmbeddedUrlsAreDroppedAndTheQuerySaysSo) {
  Unload();
  sdktest::DatabaseBuilder builder;
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  // The expiry is now plus 3600 seconds, so the installed database is not expired during the test.
  // The header flag announces a TLD list, but Tlds({}) leaves that list empty.
  builder.Header({.flags = kHeaderFlagTldList}).UrlRows({Row("A.TEST", {8}, 20)}).Tlds({}).Expiry(static_cast<std::uint64_t>(now.seconds) + 3600);
  builder.Install(handle_);
  // With an empty TLD list, a.test in the query is not rated as an embedded URL, although A.TEST
  // has a row; the base itself goes to the cloud in one request.
  EXPECT_EQ(RateUrl("http://other.test/?a=a.test", sqsdk::kUrlSkipDns), SQ_OK);
  EXPECT_TRUE(Categories().empty()) << "A.TEST was not rated";
  const auto urls = SentUrls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].flags & 0x40u, 0u);
}

}  // namespace
