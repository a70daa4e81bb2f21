// A program for checking the test main and the CTest registration: suites of the shapes
// the registration must split (plain, parameterised with comments in the listing, a long
// test), and a test that hangs when PTX_PROBE_HANG is set, for the watchdog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

TEST(WatchdogProbe, EndsAtOnce) { SUCCEED(); }

TEST(WatchdogProbe, HangsWhenAsked) {
  if (std::getenv("PTX_PROBE_HANG") != nullptr)
    for (;;) pause();
}

TEST(WatchdogProbe, RunsAlone) { SUCCEED(); }

class ProbeValues : public testing::TestWithParam<const char*> {};
TEST_P(ProbeValues, Run) { EXPECT_NE(GetParam(), nullptr); }
INSTANTIATE_TEST_SUITE_P(Texts, ProbeValues, testing::Values("a;b", "[c] # d"));

}  // namespace
