#include "uishim/config/shim_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(LibraryObjectCount, OnlyTheLastObjectLeavingRunsTheFinalStep) {
  uishim::EnterLibraryObject();
  uishim::EnterLibraryObject();
  int runs = 0;
  uishim::LeaveLibraryObject([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  uishim::LeaveLibraryObject([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

// An object made while the last one's final step runs (the pictures' folder being
// removed) is counted in only after it: the step cannot take the new object's folder.
TEST(LibraryObjectCount, NoObjectIsCountedInWhileTheFinalStepRuns) {
  uishim::EnterLibraryObject();
  std::atomic<bool> entered{false};
  std::thread maker;
  uishim::LeaveLibraryObject([&] {
    maker = std::thread([&] {
      uishim::EnterLibraryObject();
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered);
  });
  maker.join();
  EXPECT_TRUE(entered);
  bool last = false;
  uishim::LeaveLibraryObject([&] { last = true; });
  EXPECT_TRUE(last);
}

}  // namespace
