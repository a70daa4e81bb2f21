#include <ptxtest/fake_clock.h>
#include <ptxtest/patience.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/database/sq_download_state.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace {

using std::chrono::milliseconds;

struct ProgressCall {
  std::uint32_t step0, step1, step2, done, total;
  void* data;
  bool operator==(const ProgressCall&) const = default;
};

std::vector<ProgressCall>& Calls() {
  static std::vector<ProgressCall> calls;
  return calls;
}

void RecordProgress(std::uint32_t step0, std::uint32_t step1, std::uint32_t step2, std::uint32_t done,
                    std::uint32_t total, void* data) {
  Calls().push_back({step0, step1, step2, done, total, data});
}

class DownloadStateTest : public sdktest::SdkTest {
 protected:
  DownloadStateTest() { plat::SetClock(&clock_); }
  ~DownloadStateTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    sqsdk::SetDownloadLockCreationFailure(0);
    plat::SetClock(nullptr);
  }
  void SetUp() override {
    CreateLoggedHandle();
    Calls().clear();
  }

  ptxtest::FakeClock clock_;
};

TEST_F(DownloadStateTest, SubstepWithoutCallbackIsStoredSilently) {
  EXPECT_EQ(sq_download_progress_set_substep(handle_, 10, 100), 0);
  EXPECT_EQ(handle_->download.substepDone, 10u);
  EXPECT_EQ(handle_->download.substepTotal, 100u);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(sq_download_progress_notify(handle_, 1), 1) << "nobody to notify";
  EXPECT_EQ(sq_download_progress_set_substep(nullptr, 1, 2), 1);
}

TEST_F(DownloadStateTest, ReportsReachTheCallbackOncePerInterval) {
  int data = 0;
  ASSERT_EQ(sq_download_progress_steps_set(handle_, 7, 8, 9), 0);
  ASSERT_EQ(sq_download_progress_callback_set(handle_, RecordProgress, &data, 1000000), 0);
  for (std::uint32_t report = 0; report < 30; ++report) {
    EXPECT_EQ(sq_download_progress_set_substep(handle_, report, 30), 0);
    clock_.Advance(milliseconds(100));
  }
  // At 0 s, then at the first report after each second has passed: 1.1 s and 2.2 s.
  const std::vector<ProgressCall> expected = {
      {7, 8, 9, 0, 30, &data}, {7, 8, 9, 11, 30, &data}, {7, 8, 9, 22, 30, &data}};
  EXPECT_EQ(Calls(), expected);

  // A forced notification calls at once and starts the interval again.
  Calls().clear();
  EXPECT_EQ(sq_download_progress_notify(handle_, 1), 0);
  EXPECT_EQ(sq_download_progress_set_substep(handle_, 30, 30), 0);
  clock_.Advance(milliseconds(1001));
  EXPECT_EQ(sq_download_progress_set_substep(handle_, 31, 31), 0);
  EXPECT_EQ(Calls(), (std::vector<ProgressCall>{{7, 8, 9, 29, 30, &data}, {7, 8, 9, 31, 31, &data}}));
}

TEST_F(DownloadStateTest, ZeroIntervalNotifiesEveryReport) {
  ASSERT_EQ(sq_download_progress_callback_set(handle_, RecordProgress, nullptr, 0), 0);
  for (std::uint32_t report = 1; report <= 3; ++report) sq_download_progress_set_substep(handle_, report, 3);
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(DownloadStateTest, CancelRequestIsConsumedByTheFirstLook) {
  EXPECT_FALSE(sq_download_cancel_requested(handle_));
  ASSERT_EQ(sq_download_cancel_request(handle_), 0);
  EXPECT_TRUE(sq_download_cancel_requested(handle_));
  EXPECT_FALSE(sq_download_cancel_requested(handle_));
  EXPECT_FALSE(sq_download_cancel_requested(nullptr));
}

TEST_F(DownloadStateTest, FailedLockCreationLeavesNoLockBehind) {
  for (int failing = 1; failing <= 7; ++failing) {
    sqsdk::SetDownloadLockCreationFailure(failing);
    EXPECT_EQ(sq_downloadthread_locks_init(handle_), 1) << failing;
    EXPECT_EQ(handle_->download.created, 0u) << failing;
    EXPECT_EQ(handle_->download.cancel.lock.magic, 0u) << failing;
    EXPECT_EQ(handle_->download.progressLock.magic, 0u) << failing;
    // Without its locks the state refuses every use.
    EXPECT_EQ(sq_download_cancel_request(handle_), 1);
    EXPECT_FALSE(sq_download_cancel_requested(handle_));
    EXPECT_EQ(sq_download_progress_set_substep(handle_, 1, 2), 1);
  }
  sqsdk::SetDownloadLockCreationFailure(0);
  EXPECT_EQ(sq_downloadthread_locks_init(handle_), 0);
  EXPECT_EQ(handle_->download.created, 0x7Fu);
  EXPECT_EQ(sq_downloadthread_locks_destroy(handle_), 0);
  EXPECT_EQ(handle_->download.created, 0u);
}

TEST_F(DownloadStateTest, HandleWithoutDownloadLocksIsStillMade) {
  sqsdk::SetDownloadLockCreationFailure(2);
  sq_handle* second = nullptr;
  ASSERT_EQ(SQ_HandleCreate(&second, "s", "c", "p", "v"), SQ_OK);
  EXPECT_EQ(second->download.created, 0u);
  EXPECT_EQ(SQ_HandleDestroy(&second), SQ_OK);
}

// Two threads that report progress and look for a cancellation on one handle: each request
// is consumed once, and the progress timing is changed by one report at a time.
class DownloadStateThreads : public DownloadStateTest {};

TEST_F(DownloadStateThreads, TwoDownloadsShareTheStateSafely) {
  static std::atomic<int> notified{0};
  ASSERT_EQ(sq_download_progress_callback_set(
                handle_, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t done, std::uint32_t total, void*) {
                  if (done <= total) notified.fetch_add(1);
                },
                nullptr, 0),
            0);
  constexpr int kRequests = 200;
  std::atomic<int> consumed{0};
  std::atomic<bool> stop{false};
  const auto download = [&] {
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      sq_download_progress_set_substep(handle_, i % 50, 50);
      if (sq_download_cancel_requested(handle_)) consumed.fetch_add(1);
    }
  };
  std::thread first(download);
  std::thread second(download);
  const auto deadline = std::chrono::steady_clock::now() + ptxtest::kPatience;
  for (int i = 0; i < kRequests && std::chrono::steady_clock::now() < deadline; ++i) {
    sq_download_cancel_request(handle_);
    while (consumed.load() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(consumed.load(), kRequests);
  EXPECT_GT(notified.load(), 0);
}

}  // namespace
