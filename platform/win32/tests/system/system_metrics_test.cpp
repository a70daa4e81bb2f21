/*
 * Checks that the emulated system queries follow the per-test machine record and the process
 * environment. GetSystemMetrics reads the shutdown flag, clean-boot mode and screen size;
 * ProcessIdToSessionId reads the PTX_SESSION variable and the service mark;
 * WTSGetActiveConsoleSessionId reads the console user. The fixtures derive from MachineTest, and
 * each SetMachineSetting call is visible to the very next query. ScopedSession sets PTX_SESSION
 * for one case and restores it afterwards. The service mark is applied only inside a child
 * process.
 */
#include <win32/files/machine.h>
#include <windows.h>

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using SystemMetrics = ptxtest::MachineTest;

TEST_F(SystemMetrics, ShuttingDownFollowsTheMachineRecord) {
  // With no setting written, the record reports no shutdown in progress.
  EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
  plat::SetMachineSetting("shutting_down", "1");
  EXPECT_NE(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
  // Metric index 2 still reports 0 while shutting_down is set, so the setting moves only
  // SM_SHUTTINGDOWN.
  EXPECT_EQ(GetSystemMetrics(2), 0) << "other metrics have no meaning here";
  plat::SetMachineSetting("shutting_down", "0");
  EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
}

TEST_F(SystemMetrics, CleanBootFollowsTheMachineRecord) {
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0) << "unset: a normal start";
  // The setting is returned as its integer value: "1" gives 1, "2" gives 2, and "0" gives the same
  // result as unset.
  for (const char* mode : {"1", "2", "0"}) {
    plat::SetMachineSetting("clean_boot", mode);
    EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), std::atoi(mode));
  }
}

TEST_F(SystemMetrics, ScreenSizeFollowsTheMachineRecord) {
  // Defaults before any setting is written.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  // Width and height are separate keys, and each one changes only its own metric.
  plat::SetMachineSetting("screen.width", "1280");
  plat::SetMachineSetting("screen.height", "720");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
}

using Sessions = ptxtest::MachineTest;

// The environment variable "PTX_SESSION" set for the scope of the object (nothing: unset).
class ScopedSession {
 public:
  // The old value is copied into a std::string before setenv or unsetenv runs, because a pointer
  // returned by getenv may not survive a change to the environment.
  explicit ScopedSession(const char* value) {
    if (const char* old = std::getenv("PTX_SESSION")) previous_ = old;
    if (value != nullptr) ::setenv("PTX_SESSION", value, 1);
    else ::unsetenv("PTX_SESSION");
  }
  // Puts back the value seen at construction, or removes the variable if it was unset then.
  ~ScopedSession() {
    if (previous_) ::setenv("PTX_SESSION", previous_->c_str(), 1);
    else ::unsetenv("PTX_SESSION");
  }

 private:
  // Empty when PTX_SESSION was unset at construction.
  std::optional<std::string> previous_;
};

TEST_F(Sessions, AProcessIsInTheUsersSessionUnlessItHostsServicesOrTheEnvironmentSays) {
  // A number in PTX_SESSION is taken as the session ("5" gives 5, "0" gives 0); unset, "x5" and ""
  // all fall back to session 1.
  const struct {
    const char* environment;
    DWORD session;
  } cases[] = {{nullptr, 1}, {"5", 5}, {"0", 0}, {"x5", 1}, {"", 1}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.environment == nullptr ? "unset" : entry.environment);
    const ScopedSession environment(entry.environment);
    // The 77 only stays if the call leaves the output alone, so reading 1 proves it was written.
    DWORD session = 77;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, entry.session);
  }
  DWORD session = 77;
  // Asking about any process id other than the caller's fails with ERROR_INVALID_PARAMETER and
  // leaves the output at 77.
  EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId() + 1, &session)) << "another process";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(session, 77u);
  EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), nullptr));
}

TEST_F(Sessions, AProcessThatHostsServicesIsInSessionZero) {
  // The lambda runs in the child; each Tell is read back in order by Next, and 99 stands for a
  // failed call.
  ptxtest::ChildProcess child([](const ptxtest::ChildProcess::Link& link) {
    const ScopedSession environment(nullptr);
    plat::MarkServiceProcess();
    DWORD session = 77;
    link.Tell(ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 99);
    ::setenv("PTX_SESSION", "3", 1);
    link.Tell(ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 99);
  });
  EXPECT_EQ(child.Next(), DWORD{0});
  EXPECT_EQ(child.Next(), DWORD{3}) << "the environment still says";
}

TEST_F(Sessions, TheConsoleSessionIsOneWhileSomeoneIsLoggedOnThere) {
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  // An empty console user means nobody is logged on at the console, and the call returns
  // 0xFFFFFFFF.
  plat::SetMachineSetting("console_user", "");
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
  plat::SetMachineSetting("console_user", "alice");
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
}

}  // namespace
