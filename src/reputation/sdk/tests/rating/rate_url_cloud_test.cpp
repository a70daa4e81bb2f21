// The cloud lookup of a URL rating: the query, the result cache in front of it, and the answer
// applied to the URLs it was asked for.
#include "reputation/sdk/tests/rating/url_rating_fixture.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"

namespace {

using sdktest::AnswerField;
using sdktest::AnswerScript;
using sdktest::CacheableUrl;
using sdktest::Row;
using sdktest::UrlResult;
using sdktest::UrlRatingTest;
using States = std::vector<std::string>;

// Both flags keep these tests off the DNS and pattern steps, so after the one-row local database
// only the cloud lookup can rate site.test or other.test.
constexpr std::uint32_t kCloudFlags = sqsdk::kUrlSkipDns | sqsdk::kUrlSkipPatterns;

// Reads the first four bytes big-endian, so {0, 0, 0, 77} gives 77; the value must hold at least
// four bytes.
std::uint32_t U32Of(const sdktest::Bytes& value) {
  return static_cast<std::uint32_t>(value[0] << 24 | value[1] << 16 | value[2] << 8 | value[3]);
}

class UrlCloudTest : public UrlRatingTest {
 public:
  void SetUp() override {
    UrlRatingTest::SetUp();
    // known.test is the only local row, so every site the tests below rate goes to the cloud.
    Load({Row("known.test", {3}, 10)});
  }
};

TEST_F(UrlCloudTest, AnUnknownBaseIsAskedOnceWithItsRequestFlags) {
  // 0x10 and 0x7 are extra request bits added on top of the cloud flags; the checks below see
  // which of them survive into the sent URL.
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags | 0x10u | 0x7u), SQ_OK);
  ASSERT_EQ(manager_->Sent().size(), 1u);
  const auto urls = SentUrls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].text, "http://site.test/");
  // Masking and then comparing with the same mask requires all three bits to be set, not just one
  // of them.
  EXPECT_EQ(urls[0].flags & (0x10000u | 0x200000u | 0x40u), 0x10000u | 0x200000u | 0x40u);
  // 0x797 includes both the 0x10 and 0x7 passed in above, so those request bits must be dropped
  // from the sent URL's flags.
  EXPECT_EQ(urls[0].flags & 0x797u, 0u) << "the local methods' bits are not sent";
}

TEST_F(UrlCloudTest, TheQueryOfAFixedSession) {
  // The caller's own field, tag 90, is added before the rating and leads the query.
  ASSERT_EQ(SQ_AttributesAddSQQueryField(handle_, attributes_, 90, "xy", 2), SQ_OK);
  sq_url_rating_input input{};
  input.session_id = 77;
  input.category_set = 3;
  input.query_text = "q";
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags | SQ_RATE_ADD_EMPTY_FIELD6, &input), SQ_OK);
  const auto fields = QueryFields();
  // Field 6 follows only because SQ_RATE_ADD_EMPTY_FIELD6 is passed; the later tags carry the
  // input's session id, category set and query text, in that order.
  EXPECT_EQ(sdktest::TagsOf(fields), (std::vector<int>{90, 6, 22, 23, 26, 29, 30, 31, 24}));
  ASSERT_EQ(fields.size(), 9u);
  for (const auto& field : fields) EXPECT_EQ(field.group, static_cast<int>(sqsdk::kUrlQueryGroup));
  EXPECT_EQ(fields[0].value, (sdktest::Bytes{'x', 'y'}));
  EXPECT_TRUE(fields[1].value.empty());
  // Session id 77 and category set 3 travel as four-byte big-endian values, decoded by U32Of.
  EXPECT_EQ(U32Of(fields[2].value), 77u);
  EXPECT_EQ(U32Of(fields[3].value), 3u);
  EXPECT_EQ(fields[4].value.back(), 'q');
  EXPECT_TRUE(fields[5].value.empty());
  EXPECT_EQ(U32Of(fields[6].value), 0u);
  EXPECT_EQ(U32Of(fields[7].value), 0u);
  EXPECT_EQ(attributes_->rawRequestLength, manager_->Sent()[0].bytes.size()) << "the query as sent is handed out";
}

// The first rating sends a query, and its answer is cached under site.test.
TEST_F(UrlCloudTest, ACachedAnswerSparesTheQueryAndIsCountedInTheNext) {
  manager_->Push(AnswerScript({UrlResult(40, 0, {5})}));
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_OK);
  EXPECT_EQ(attributes_->reputation, 40);
  // The first walk is taken here, so the message searched for below belongs to the cached rating.
  TakeWalk();

  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_OK);
  // The send count is still one: the second rating never reached the network.
  EXPECT_EQ(manager_->Sent().size(), 1u);
  EXPECT_TRUE(sdktest::HoldsMessage(TakeWalk().messages, "All unrated URLS satisfied by sqcache"));
  EXPECT_EQ(attributes_->reputation, 40);
  EXPECT_EQ(Categories(), std::vector<std::uint32_t>{5});
  EXPECT_EQ(Hits()[3], 1u) << "one result from the cache";

  EXPECT_EQ(RateUrl("http://other.test/", kCloudFlags), SQ_OK);
  // QueryFields(1) reads the second query, the one sent for other.test.
  const auto fields = QueryFields(1);
  ASSERT_EQ(fields.size(), 7u);
  // Field 4 counts the cache hits since the previous query; the site.test hit above makes it 1.
  EXPECT_EQ(U32Of(fields[4].value), 1u) << "one direct URL cache hit since the last query";
}

TEST_F(UrlCloudTest, ACachedResultDueForRefreshIsAskedAgainAndTheAnswerGoesToTheBase) {
  using namespace std::chrono_literals;
  // Ten days of database validity keep the database itself from expiring while the clock is
  // advanced below.
  Load({Row("known.test", {3}, 10)}, {"test", "TEST"}, 10 * 86400);
  sq_url* url = nullptr;
  ASSERT_EQ(SQ_UrlCreate(handle_, &url), SQ_OK);
  ASSERT_EQ(sq_url_parse(handle_, "http://site.test/", nullptr, url, 0, 0), SQ_OK);
  char text[256] = {};
  // The cache key is built from the same formatted text the rating produces, so the entry added
  // below is the one the lookup finds.
  ASSERT_EQ(sq_url_format(url, text, sizeof text, sqsdk::kUrlFullText, -1, -1), 1);
  SQ_UrlDestroy(handle_, &url);
  sq_sqcache_result cached;
  cached.reputation = 10;
  cached.reputationSource = 1;
  // A three-day lifetime with the clock moved one second past a day leaves the entry present but
  // due for refresh.
  cached.timeToLive = 3 * 86400;
  ASSERT_EQ(sq_sqcache_add(handle_, sdktest::CacheKey(text).bytes, &cached, nullptr), 0);
  clock_.Advance(24h + 1s);
  manager_->Push(AnswerScript({UrlResult(40, 0, {6})}));
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_OK);
  EXPECT_EQ(SentUrls().size(), 1u);
  EXPECT_TRUE(sdktest::HoldsMessage(TakeWalk().messages, "Base is first"));
  EXPECT_EQ(attributes_->reputation, 40);
  EXPECT_EQ(Categories(), std::vector<std::uint32_t>{6}) << "the stale result is not merged";
}

TEST_F(UrlCloudTest, EachResultGoesToTheUrlItWasAskedFor) {
  // There are three results for two asked URLs: the base takes 30 {1} and a.test takes 50 {2}.
  manager_->Push(AnswerScript({UrlResult(30, 0, {1}), UrlResult(50, 0, {2}), UrlResult(60, 0, {9})}));
  EXPECT_EQ(RateUrl("http://site.test/?a=a.test", kCloudFlags | sqsdk::kUrlFindSource), SQ_OK);
  ASSERT_EQ(SentUrls().size(), 2u);
  // 50 wins because kUrlFindSource makes the embedded URL the source.
  EXPECT_EQ(attributes_->reputation, 50);
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{1, 2})) << "the surplus result is ignored";
  // Two results were applied from the answer.
  EXPECT_EQ(Hits()[4], 2u);
  // Both results were cached under their URLs: asking again needs no query.
  EXPECT_EQ(RateUrl("http://site.test/?a=a.test", kCloudFlags), SQ_OK);
  // The send count is still one after the second rating.
  EXPECT_EQ(manager_->Sent().size(), 1u);
  EXPECT_EQ(attributes_->reputation, 50);
}

TEST_F(UrlCloudTest, AnEmbeddedCacheHitBetweenUnratedUrlsLeavesNoneUnasked) {
  // B.TEST cached through an earlier rating; a result without anything leaves its URL alone.
  manager_->Push(AnswerScript({UrlResult(SQ_REPUTATION_UNKNOWN), UrlResult(20, 0, {4})}));
  // Without kUrlFindSource, the unknown first result leaves the base unrated, while b.test takes
  // 20 {4} and is cached.
  EXPECT_EQ(RateUrl("http://x.test/?b=b.test", kCloudFlags), SQ_OK);
  EXPECT_EQ(attributes_->reputation, 20);
  EXPECT_EQ(Hits()[4], 1u) << "the empty result is not applied";

  manager_->Push(AnswerScript({UrlResult(10, 0, {1}), UrlResult(30, 0, {2}), UrlResult(40, 0, {3}),
                               CacheableUrl("C.TEST")}));
  // b.test now comes from the cache, so only the base, a.test and c.test are asked, and the three
  // results map to them in that order.
  EXPECT_EQ(RateUrl("http://site.test/?a=a.test&b=b.test&c=c.test", kCloudFlags | sqsdk::kUrlFindSource), SQ_OK);
  const auto urls = SentUrls(1);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0].text, "http://site.test/?a=a.test&b=b.test&c=c.test");
  EXPECT_NE(urls[1].text.find("A.TEST"), std::string::npos);
  EXPECT_NE(urls[2].text.find("C.TEST"), std::string::npos);
  // Category 4 comes from b.test's cached result and is merged with the three new ones.
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(attributes_->reputation, 40);
  EXPECT_EQ(RepFrom(), "C.TEST");
}

TEST_F(UrlCloudTest, ARefusedQueryEndsTheRatingInError) {
  manager_->Push({sdktest::Reply::kRefuse, {}, 0});
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_ERROR);
  const States states = TakeWalk().states;
  ASSERT_GE(states.size(), 3u);
  // Only the last three states are compared, because the states before the lookup depend on the
  // local steps.
  EXPECT_EQ(States(states.end() - 3, states.end()), (States{"Solvique Lookup", "Error", "Finish"}));
  // The refused request must not be left outstanding in the manager.
  EXPECT_EQ(manager_->Unfinished(), 0);
}

TEST_F(UrlCloudTest, AnAnswerCompletedInsideTheSendIsTakenOnce) {
  // The answer completes during the send itself; its status SQ_TIMEOUT must come back as the
  // rating's result.
  manager_->Push({sdktest::Reply::kCompleteInCall, {}, SQ_TIMEOUT});
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_TIMEOUT);
  EXPECT_EQ(TakeWalk().states.back(), "Finish");
}

TEST_F(UrlCloudTest, UnknownAnswerFieldsAreKeptOnlyWhenAsked) {
  const AnswerField extra{77, {1, 2, 3}};
  // Each pass rates a different URL, so the second pass is not answered from the cache that the
  // first pass filled.
  for (const bool keep : {false, true}) {
    manager_->Push(AnswerScript({UrlResult(40), extra}));
    EXPECT_EQ(RateUrl(keep ? "http://k.test/" : "http://n.test/",
                      kCloudFlags | (keep ? SQ_RATE_KEEP_RESPONSE_FIELDS : 0u)),
              SQ_OK);
    unsigned char value[8] = {};
    std::uint32_t size = sizeof value;
    // The eight-byte buffer is large enough for the three-byte value, so a failure can only mean
    // the field was not kept.
    EXPECT_EQ(SQ_AttributesGetSQResponseField(handle_, attributes_, 77, value, &size) == SQ_OK, keep);
  }
}

TEST_F(UrlCloudTest, AThrottledQueryIsNotSent) {
  // Field 54 with two zero bytes in the first answer is what makes the next rating throttled.
  manager_->Push(AnswerScript({UrlResult(40), {54, {0, 0}}}));
  EXPECT_EQ(RateUrl("http://site.test/", kCloudFlags), SQ_OK);
  EXPECT_EQ(RateUrl("http://other.test/", kCloudFlags), SQ_THROTTLED);
  EXPECT_EQ(manager_->Sent().size(), 1u);
}

}  // namespace
