/*
 * Walks through a fixed sequence of SetPriorityClass calls on the current process and, after each,
 * checks the result, the last error and the class GetPriorityClass reports. The background mode
 * can be entered and left only once each, and it never changes the reported class.
 * plat::PriorityClassesSet records the classes that were applied, and the test compares just the
 * entries this run appended with the calls that succeeded.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The classes and modes asked for, each with what the call answers; only the calls that
// succeed are kept, in order. The process's class ends where it began.
TEST(ProcessPriority, ClassesAndTheBackgroundModeAreKeptInOrder) {
  // Each case depends on the cases before it, so the order of the rows matters.
  const struct {
    const char* what;
    HANDLE process;
    DWORD priorityClass;
    DWORD error;  // 0: the call succeeds
    DWORD current;  // the class GetPriorityClass answers afterwards
  } cases[] = {
      {"below normal", GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS, 0, BELOW_NORMAL_PRIORITY_CLASS},
      {"background mode", GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN, 0, BELOW_NORMAL_PRIORITY_CLASS},
      {"background mode twice", GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN,
       ERROR_PROCESS_MODE_ALREADY_BACKGROUND, BELOW_NORMAL_PRIORITY_CLASS},
      {"no class", GetCurrentProcess(), 0x12345, ERROR_INVALID_PARAMETER, BELOW_NORMAL_PRIORITY_CLASS},
      {"another process", reinterpret_cast<HANDLE>(0x1234), NORMAL_PRIORITY_CLASS, ERROR_INVALID_HANDLE,
       BELOW_NORMAL_PRIORITY_CLASS},
      {"background mode left", GetCurrentProcess(), PROCESS_MODE_BACKGROUND_END, 0, BELOW_NORMAL_PRIORITY_CLASS},
      {"left again", GetCurrentProcess(), PROCESS_MODE_BACKGROUND_END, ERROR_PROCESS_MODE_NOT_BACKGROUND,
       BELOW_NORMAL_PRIORITY_CLASS},
      {"normal again", GetCurrentProcess(), NORMAL_PRIORITY_CLASS, 0, NORMAL_PRIORITY_CLASS},
  };
  // Entries recorded before this test are skipped, so the comparison does not depend on what ran
  // earlier.
  const std::size_t before = plat::PriorityClassesSet().size();
  std::vector<DWORD> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the error first makes a success show an error of 0.
    SetLastError(0);
    EXPECT_EQ(SetPriorityClass(c.process, c.priorityClass), c.error == 0 ? TRUE : FALSE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.current);
    if (c.error == 0) kept.push_back(c.priorityClass);
  }
  const std::vector<DWORD> all = plat::PriorityClassesSet();
  ASSERT_GE(all.size(), before);
  // The four successful calls (below normal, begin background, end background, normal) must be the
  // only entries appended, in that order.
  EXPECT_EQ(std::vector<DWORD>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), kept);
  SetLastError(0);
  // Querying a handle that is not a process answers 0 and sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetPriorityClass(reinterpret_cast<HANDLE>(0x1234)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
