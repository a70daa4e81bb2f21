/*
 * Tests how failed runtime checks are logged, both from HVX_CHECK called directly and from the
 * service module's failing paths, by reading the captured log lines back. The fixture's Checks
 * keeps only the lines of failed checks, in the order they fired, so each test asserts by index.
 * Each line records the level, a logger function whose template number follows the count of extras
 * (0, 1, 2 or 8 here) and whose argument is the level, and a message holding the first and second
 * values, the file, the line and each extra in brackets.
 */
#include "service/hvx_prove3.h"

#include "service_module_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace servicetest {
namespace {

using ::testing::MatchesRegex;

// Captures the log for each test on top of ServiceModuleTest, which supplies module_ and the
// registration helpers used below.
class RuntimeChecks : public ServiceModuleTest {
 protected:
  // The runtime checks logged so far: (level, function, message).
  std::vector<ptxtest::LogLine> Checks() const {
    std::vector<ptxtest::LogLine> checks;
    // Only lines with the failed-check prefix are kept, so any other logging from the module
    // cannot shift the indices the tests assert on.
    for (auto& line : log_.Lines())
      if (line.message.starts_with("Runtime check has failed")) checks.push_back(std::move(line));
    return checks;
  }

  ptxtest::LogCapture log_;
};

TEST_F(RuntimeChecks, AFailedCheckWritesBothValuesItsPlaceAndItsExtras) {
  const std::u16string text = u"HvPTXSvc";
  const char16_t* const none = nullptr;
  // Equal values pass even though one is int and the other unsigned, so the call returns true and
  // logs nothing. This leaves three lines from the four calls.
  EXPECT_TRUE(HVX_CHECK(4, 7, 7u));
  // With no extras this uses logger 0, and the message ends right after the line bracket.
  EXPECT_FALSE(HVX_CHECK(4, 1213, 0));
  // An HRESULT first value is written in hex, so E_ABORT shows as 0x80004004, while the unsigned
  // extra 87 stays decimal.
  EXPECT_FALSE(HVX_CHECK(5, E_ABORT, S_OK, 87u));
  // Booleans are written as false and true, a u16string extra as its text, and a null char16_t
  // pointer as "(null)".
  EXPECT_FALSE(HVX_CHECK(2, false, true, text, none));
  const auto checks = Checks();
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].level, 4);
  EXPECT_EQ(checks[0].function, u"Hvx::__CHvxLogger0<4>::operator()");
  EXPECT_THAT(checks[0].message,
              MatchesRegex(R"(Runtime check has failed \[First: 1213\]\[Second: 0\]\[File: hvx_prove3_test\.cpp\]\[Line: [0-9]+\])"));
  EXPECT_EQ(checks[1].level, 5);
  EXPECT_EQ(checks[1].function, u"Hvx::__CHvxLogger1<5>::operator()");
  EXPECT_THAT(checks[1].message, MatchesRegex(R"(.*\[First: 0x80004004\]\[Second: 0\]\[File: .*\]\[Line: [0-9]+\]\[87\])"));
  EXPECT_EQ(checks[2].level, 2);
  EXPECT_EQ(checks[2].function, u"Hvx::__CHvxLogger2<2>::operator()");
  EXPECT_THAT(checks[2].message, MatchesRegex(R"(.*\[First: false\]\[Second: true\]\[.*\]\[HvPTXSvc\]\[\(null\)\])"));
}

// Three failing paths log five checks in total: a name too long to copy, a name whose AppID is
// registered for another service, and a status report made while the module is no service.
TEST_F(RuntimeChecks, TheModuleLogsItsFailuresAtLevelsFourFiveAndTwo) {
  RegisterAppId(Terminated(u"HvPTXSvc"));
  MarkHosted();
  DWORD exitCode = 0;
  std::u16string longName(256, u'n');
  LPWSTR argv[] = {longName.data()};
  EXPECT_EQ(module_.ServiceMain(1, argv, &exitCode), E_ABORT);  // the text copy fails: level 5
  std::u16string otherName(kTestServiceName);
  argv[0] = otherName.data();
  EXPECT_EQ(module_.ServiceMain(1, argv, &exitCode), E_ABORT);  // another service's AppID: level 4
  module_.SetIsService(FALSE);
  module_.ReportServiceStatus(SERVICE_RUNNING);  // no service: level 2

  const auto checks = Checks();
  std::vector<std::string> seen;
  for (const auto& check : checks) seen.push_back(std::to_string(check.level) + " " + check.message);
  // On a count mismatch, every logged level and message is printed so the extra or missing check
  // can be seen.
  ASSERT_EQ(checks.size(), 5u) << ::testing::PrintToString(seen);
  EXPECT_EQ(checks[0].level, 5);
  EXPECT_EQ(checks[0].function, u"Hvx::__CHvxLogger0<5>::operator()");
  EXPECT_THAT(checks[0].message,
              MatchesRegex(R"(.*\[First: 0x8007007A\]\[Second: 0\]\[File: hvx_dll_service_module\.h\]\[Line: [0-9]+\])"));
  EXPECT_EQ(checks[1].level, 4);  // ServiceMain's exit code
  EXPECT_THAT(checks[1].message, MatchesRegex(R"(.*\[First: 160\]\[Second: 0\]\[File: [^]]*\]\[Line: [0-9]+\])"));
  EXPECT_EQ(checks[2].level, 4);  // Init's result with the service's name and the AppID's text
  EXPECT_EQ(checks[2].function, u"Hvx::__CHvxLogger2<4>::operator()");
  // The two extras are the service name passed in argv and the AppID text registered above, which
  // shows why they did not match.
  EXPECT_THAT(checks[2].message, MatchesRegex(R"(.*\[First: 1213\]\[Second: 0\].*\[PtxTestSvc\]\[HvPTXSvc\])"));
  EXPECT_EQ(checks[3].level, 4);
  EXPECT_THAT(checks[3].message, MatchesRegex(R"(.*\[First: 1213\]\[Second: 0\]\[File: [^]]*\]\[Line: [0-9]+\])"));
  EXPECT_EQ(checks[4].level, 2);
  EXPECT_EQ(checks[4].function, u"Hvx::__CHvxLogger0<2>::operator()");
  EXPECT_THAT(checks[4].message, MatchesRegex(R"(.*\[First: 0\]\[Second: 1\].*)"));
}

// A non-null status handle that the control manager does not know makes the report reach the
// manager and fail. The check then logs the eight fields of the status it sent.
TEST_F(RuntimeChecks, AStatusTheControlManagerRefusesIsLoggedWithAllItsFields) {
  module_.SetIsService(TRUE);
  module_.m_hServiceStatus = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x1234);
  module_.ReportServiceStatus(SERVICE_RUNNING);
  // The handle is reset so the made-up value does not outlive the test.
  module_.m_hServiceStatus = nullptr;
  const auto checks = Checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].function, u"Hvx::__CHvxLogger8<4>::operator()");
  // The second and third extras are SERVICE_WIN32_SHARE_PROCESS and the SERVICE_RUNNING that was
  // reported.
  EXPECT_THAT(checks[0].message, MatchesRegex(R"(.*\[First: 0\]\[Second: 1\].*\]\[32\]\[4\]\[133\]\[0\]\[0\]\[0\]\[0\]\[6\])"));
}

}  // namespace
}  // namespace servicetest
