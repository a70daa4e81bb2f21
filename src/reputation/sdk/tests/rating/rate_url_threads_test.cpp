// URL ratings from many threads at once on one handle, each answered by the scripted cloud on
// the manager's thread and resumed on the handle's worker.
#include <atomic>
#include <thread>
#include <vector>

#include "reputation/sdk/tests/rating/url_rating_fixture.h"

namespace {

using sdktest::AnswerScript;
using sdktest::Row;
using sdktest::UrlResult;

class UrlRatingThreads : public sdktest::UrlRatingTest {};

// Sixteen threads each run twelve ratings on one handle. Every third rating (i % 3 == 0) is
// known.test, answered locally with 10. The others use a host unique to thread and round, with an
// embedded e.test, and expect 40 from the default script's answer.
TEST_F(UrlRatingThreads, SixteenThreadsRateUrlsAgainstTheCloudAndTheDatabase) {
  Load({Row("known.test", {3}, 10)});
  manager_->SetDefault(AnswerScript({UrlResult(40, 0, {5}), UrlResult(20, 0, {6})}));
  constexpr int kThreads = 16;
  constexpr int kRatings = 12;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread creates its own attributes and categories, so no result is shared. A failed
    // create counts as one wrong and ends that thread.
    threads.emplace_back([this, t, &wrong] {
      sq_attributes* attributes = nullptr;
      sq_categories* categories = nullptr;
      if (SQ_AttributesCreate(handle_, &attributes) != SQ_OK || SQ_CategoriesCreate(handle_, &categories) != SQ_OK) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRatings; ++i) {
        const bool local = i % 3 == 0;
        const std::string url = local ? "http://known.test/" : "http://t" + std::to_string(t) + "-" +
                                                                  std::to_string(i) + ".test/?u=e.test";
        const std::uint32_t flags =
            sqsdk::kUrlSkipDns | sqsdk::kUrlSkipPatterns | (i % 2 == 0 ? SQ_RATE_SKIP_CACHE : 0u);
        const int status = SQ_RateUrl(handle_, url.c_str(), flags, nullptr, categories, attributes, nullptr);
        const std::int32_t expected = local ? 10 : 40;
        if (status != SQ_OK || attributes->reputation != expected) ++wrong;
      }
      SQ_CategoriesDestroy(handle_, &categories);
      SQ_AttributesDestroy(handle_, &attributes);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the joins, every request the manager accepted must also have completed, within
  // WaitUntilFinished's ten seconds.
  EXPECT_TRUE(manager_->WaitUntilFinished());
}

}  // namespace
