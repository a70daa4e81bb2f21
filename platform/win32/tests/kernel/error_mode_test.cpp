/*
 * Checks that SetErrorMode returns the previous mode and that all threads of a process share one
 * mode. Once SEM_NOALIGNMENTFAULTEXCEPT is set, a later SetErrorMode(0) does not clear it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ErrorMode, TheProcessKeepsOneModeAndTheAlignmentBitSticks) {
  const UINT original = GetErrorMode();
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(before, original);
  UINT seen = 0;
  std::thread([&] { seen = GetErrorMode(); }).join();
  EXPECT_EQ(seen, static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) << "one mode per process";
  EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(GetErrorMode(), original);

  SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
  SetErrorMode(0);
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOALIGNMENTFAULTEXCEPT)) << "cannot be cleared once set";
}

}  // namespace
