/*
 * Tests the logging failure helpers: CheckRetFalsePrefix builds a prefix from the calling file,
 * line and last error, and CheckRet_Log appends a formatted message to a given text and writes the
 * whole through the engine's file logger, which is checked in a child process.
 */
#include "shared/logging/check_ret.h"

#include "shared/logging/logging.h"

#include "shared/tests/logging/log_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(CheckRet, PrefixNamesTheFileTheLineAndTheLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  // The prefix records the line it is called from, the next one, so these two lines must stay
  // together.
  const int line = __LINE__ + 1;
  const std::u16string prefix = CheckRetFalsePrefix();
  EXPECT_EQ(prefix, Fennrock::FormatString(u"[False|Null] [file: check_ret_test.cpp, line: %d] [LastError: 5] ", line));
}

class CheckRetLog : public ptxtest::LogMachineTest {};

// Logged in a child process of its own, through the file logger.
TEST_F(CheckRetLog, AppendsTheMessageAndLogsTheWholeText) {
  // The threadsafe style runs the test binary again up to this statement, so the child's logging
  // state starts fresh instead of copying this process's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ETWLogging::SetLogIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
        std::u16string text = u"[prefix] ";
        CheckRet_Log(text, u"Failed to open process, process id=%u (100%% sure)", 1234u);
        const std::u16string expected = u"[prefix] Failed to open process, process id=1234 (100% sure)";
        const auto log = LogText(std::u16string(ptxtest::kEngineLogFolder) + u"PtxEvt000.log");
        const bool logged = log && log->ends_with(u"(Error)$  " + expected + u"\r\n");
        std::exit(text == expected && logged ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
