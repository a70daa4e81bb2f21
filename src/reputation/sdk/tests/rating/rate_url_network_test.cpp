// A URL rated against the loopback cloud double through the handle's own network manager
// over TLS: the local rating leaves a base URL and an embedded one unrated, the cloud is asked
// about both in one query, and each takes its own answer.
#include <gtest/gtest.h>

#include <ptxtest/loopback_cloud.h>

#include <string>
#include <vector>

#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/tests/rating/cloud_rating_fixture.h"
#include "reputation/sdk/tests/rating/url_rating_fixture.h"

namespace {

using ptxtest::CloudField;
using ptxtest::LoopbackCloud;

CloudField Cloud(const sdktest::AnswerField& field) {
  return {static_cast<std::uint16_t>(field.tag), std::string(field.value.begin(), field.value.end())};
}

class UrlRatingNetwork : public sdktest::CloudRatingTest {
 protected:
  // A database that knows another site, with the TLD list both ways (embedded URLs are
  // upper-cased), valid for a day.
  UrlRatingNetwork() {
    EXPECT_EQ(SQ_CategoriesCreate(handle_, &categories_), SQ_OK);
    Drel_TimeVal now{};
    Drel_GetTimeOfDay(&now, nullptr);
    sdktest::DatabaseBuilder builder;
    builder.Header({.flags = kHeaderFlagTldList})
        .UrlRows({sdktest::Row("known.test", {3}, 10)})
        .Tlds({"test", "TEST"})
        .Expiry(static_cast<std::uint64_t>(now.seconds) + 86400);
    builder.Install(handle_);
  }
  ~UrlRatingNetwork() override { SQ_CategoriesDestroy(handle_, &categories_); }

  std::vector<std::uint32_t> Categories() const {
    return {categories_->items.get(), categories_->items.get() + categories_->count};
  }

  sq_categories* categories_ = nullptr;
};

TEST_F(UrlRatingNetwork, TheBaseAndItsEmbeddedUrlAreAskedInOneQueryAndEachTakesItsAnswer) {
  LoopbackCloud cloud;
  const std::string base = "http://site.test/?a=a.test";
  const std::string embedded = "HTTP://A.TEST:80";  // as an embedded URL is sent
  cloud.SetUrlAnswer(base, {Cloud(sdktest::UrlResult(30, 0, {1}))});
  cloud.SetUrlAnswer(embedded, {Cloud(sdktest::UrlResult(50, 0, {2}))});
  Configure(cloud.port());

  int matched = -1;
  ASSERT_EQ(SQ_RateUrl(handle_, base.c_str(), sqsdk::kUrlFindSource, nullptr, categories_, attributes_, &matched),
            SQ_OK);
  EXPECT_EQ(attributes_->reputation, 50) << "the embedded URL's answer is the source's";
  EXPECT_EQ(Categories(), (std::vector<std::uint32_t>{1, 2}));

  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].group, sqsdk::kUrlQueryGroup);
  EXPECT_EQ(requests[0].urls, (std::vector<std::string>{base, embedded}));

  // Both answers were cached under their URLs: asking again needs no query.
  ASSERT_EQ(SQ_RateUrl(handle_, base.c_str(), sqsdk::kUrlFindSource, nullptr, categories_, attributes_, &matched),
            SQ_OK);
  EXPECT_EQ(attributes_->reputation, 50);
  EXPECT_EQ(cloud.Requests().size(), 1u);
}

}  // namespace
