#include "alert/actions/log_stream.h"

#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

namespace {

using LogStream = ptxtest::MachineTest;

TEST_F(LogStream, TheInvalidParameterHandlerWritesOneRecordAndReturns) {
  ptxtest::LogCapture capture;
  EXPECT_EQ(&logstream(), &logstream()) << "one stream per process";
  _hvInvalidParameterHandler(u"length < 20", u"sscanf_s", u"alerts.cpp", 77, 0);
  _hvInvalidParameterHandler(nullptr, nullptr, nullptr, 0, 0);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ptxtest::LogLine{4, u"_hvInvalidParameterHandler",
                                        "*** BUFFEROVERRUN: length < 20 in function sscanf_s in file alerts.cpp at line "
                                        "77"}));
  EXPECT_EQ(lines[1].message, "*** BUFFEROVERRUN:  in function  in file  at line 0");
}

}  // namespace
