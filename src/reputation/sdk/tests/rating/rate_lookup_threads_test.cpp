/*
 * Many threads rate messages and IP addresses at once on one handle, with a scripted network
 * manager. The first test checks that every rating gets its own query and its own answer. The
 * second shows that a rating waiting on a held reply ends once another thread releases that reply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "reputation/sdk/tests/rating/lookup_fixture.h"

namespace {

using sdktest::Reply;

class LookupRatingThreads : public sdktest::LookupRatingTest {};

TEST_F(LookupRatingThreads, MessageAndSpamRatingsFromManyThreadsEachTakeTheirAnswer) {
  // Every query is answered with field 2 = 00 2A, which is the reputation 42 that each rating must
  // report.
  manager_->SetDefault({Reply::kAnswer, {{2, {0x00, 0x2A}}}, 0});
  constexpr int kThreads = 4;
  constexpr int kRatings = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Even values of t + i rate the message and odd values rate the server address, so both kinds
    // interleave on every thread.
    threads.emplace_back([&, t] {
      sq_attributes* attributes = nullptr;
      if (SQ_AttributesCreate(handle_, &attributes) != SQ_OK) return;
      const sq_message_info info = Message();
      for (int i = 0; i < kRatings; ++i) {
        const int result = (t + i) % 2 == 0 ? SQ_RateMessage(handle_, &info, 0, attributes)
                                            : SQ_RateIPSpam(handle_, &server_, 0, attributes);
        std::int32_t reputation = 0;
        // A rating counts as good only when the call succeeds, the reputation can be read, and it
        // equals 42.
        if (result == SQ_OK &&
            SQ_AttributesInfoGet(handle_, attributes, SQ_INFO_REPUTATION, &reputation, sizeof reputation) == SQ_OK &&
            reputation == 42)
          ++good;
      }
      SQ_AttributesDestroy(handle_, &attributes);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kRatings);
  // Exactly one query per rating: none of these ratings is answered without asking.
  EXPECT_EQ(manager_->Sent().size(), static_cast<std::size_t>(kThreads * kRatings));
  EXPECT_TRUE(manager_->WaitUntilFinished());
}

TEST_F(LookupRatingThreads, HeldAnswerReleasedFromAnotherThreadEndsTheWait) {
  // The reply is held until ReleaseHeld; FF FF in field 2 should surface as -1 and field 4 as the
  // code "HD".
  manager_->Push({Reply::kHold, {{2, {0xFF, 0xFF}}, {4, {'H', 'D'}}}, 0});
  std::thread releaser([this] {
    // Once the query is held, let it go.
    if (sdktest::Eventually([this] { return manager_->Unfinished() == 1; })) manager_->ReleaseHeld();
  });
  // Returns only after the releaser thread lets the held reply go.
  EXPECT_EQ(RateSpam(server_), SQ_OK);
  releaser.join();
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), -1);
  EXPECT_EQ(Code(SQ_INFO_CODE), "HD");
}

}  // namespace
