/*
 * Checks SetThreadLocale and GetThreadLocale: which LCIDs are accepted, how the system and user
 * default pseudo-locales resolve, and that a refused call leaves the locale unchanged. It also
 * checks that each thread keeps its own locale and that a new thread starts at the default 0x0409,
 * not at its creator's locale.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadLocale, EachThreadKeepsItsOwnAndThePseudoLocalesResolve) {
  const LCID original = GetThreadLocale();
  EXPECT_EQ(original, 0x0409u);
  const struct {
    LCID set;
    BOOL accepted;
    LCID after;  // the thread's locale afterwards
  } cases[] = {
      {0x0407, TRUE, 0x0407},                 // German
      {LOCALE_SYSTEM_DEFAULT, TRUE, 0x0409},  // the machine's default
      {0x0411, TRUE, 0x0411},
      {LOCALE_USER_DEFAULT, TRUE, 0x0409},
      {LOCALE_NEUTRAL, FALSE, 0x0409},  // refused: unchanged
      {0x00100407, FALSE, 0x0409},      // bits above the sort id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    SetLastError(0);
    EXPECT_EQ(SetThreadLocale(c.set), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(GetThreadLocale(), c.after);
  }
  ASSERT_TRUE(SetThreadLocale(0x040C));
  LCID other = 0;
  // The new thread reads its own locale, which is still the default even though this thread was
  // just switched to 0x040C.
  std::thread([&] { other = GetThreadLocale(); }).join();
  EXPECT_EQ(other, 0x0409u);
  EXPECT_EQ(GetThreadLocale(), 0x040Cu);
  // The original locale is restored so later tests in the same thread see the default.
  SetThreadLocale(original);
}

}  // namespace
