// What the platform's alert library is told to close: the alert a display gives up (a
// withdrawal), the current alert a block-mode alert pushes aside, and the alert that waits
// while a full-screen program or the screen saver is in front.
#include "alert/tests/alerts/alert_program_fixture.h"

#include <gtest/gtest.h>
#include <hvpltalt/stand_in.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using alertprogram::AlertProgramTest;

class PlatformAlertClose : public AlertProgramTest {
 protected:
  // The manager made anew, with the platform's alert library installed where the platform
  // keeps it.
  PlatformAlertClose() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVPLTALT), u"C:\\Program Files\\Halvex\\Platform", u"hvpltalt.dll");
    alerttest::SetMachineText(u"SOFTWARE\\Halvex\\Platform", u"Install Dir", u"C:\\Program Files\\Halvex\\Platform");
    manager_.reset();
    manager_.emplace(bus_);
    EXPECT_TRUE(manager_->m_alertLib.IsBound());
  }

  // Whether the library was told to close the alert.
  bool Closed(const CAlert& alert) const {
    const auto ids = hvpltalt_stand_in::ClosedAlerts(manager_->m_alertLib.m_hModule);
    const DWORD id = static_cast<DWORD>(std::stoul(std::string(alert.m_instanceID.begin(), alert.m_instanceID.end())));
    return std::count(ids.begin(), ids.end(), id) == 1;
  }
};

// An alert the alert manager has dismissed waits for its answer message; while it waits, a
// full-screen program or the screen saver in front closes what the platform library shows.
// (Its answer here cannot be read, so the waiting goes on.)
TEST_F(PlatformAlertClose, AnAlertThatWaitsBehindAFullScreenProgramOrTheScreenSaverIsClosed) {
  for (const bool screenSaver : {false, true}) {
    SCOPED_TRACE(screenSaver ? "screen saver" : "full screen");
    User("dismiss 0");
    auto alert = AppAlert(screenSaver ? u"app:saver" : u"app:game");
    for (auto& payload : alert->m_action_payloads) payload = u"not an answer";
    std::thread caller([&] { manager_->ShowBlockModeAlert(alert); });
    EXPECT_TRUE(ptxtest::Eventually([&] { return Recorded(*alert, "Dismissed"); }));
    if (screenSaver)
      plat::SetScreenSaverRunning(true);
    else
      FullScreenInFront(true);
    EXPECT_TRUE(ClockUntil([&] { return Closed(*alert); }).has_value());
    plat::SetScreenSaverRunning(false);
    FullScreenInFront(false);
    manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);  // ends the call
    ClockUntil([&] { return alert->dwReason == QARN_ALERT_CLOSED_NO_ANSWER; });
    caller.join();
    manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_CONNECT, 1);
  }
}

TEST_F(PlatformAlertClose, AWithdrawnAlertIsClosed) {
  User("none");
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  auto alert = AppAlert(u"app:x");
  std::thread caller([&] { manager_->ShowBlockModeAlert(alert); });
  EXPECT_TRUE(ptxtest::Eventually([&] { return Recorded(*alert, "Shown"); }));
  EXPECT_FALSE(Closed(*alert));
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  ClockUntil([&] { return alert->dwReason == QARN_ALERT_CLOSED_NO_ANSWER; });
  caller.join();
  EXPECT_TRUE(Closed(*alert));
}

TEST_F(PlatformAlertClose, TheCurrentAlertAPromptPushesAsideIsClosed) {
  ptxtest::ScriptAlertUser(std::string("DE42A025-970B-45d7-A04B-180DCB4D3908 button 1 0\n* none\n"));
  auto queued = AppAlert(u"queued", 2);
  manager_->AddAlert(queued);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Recorded(*queued, "Shown"); }));
  auto blocking = AppAlert(u"blocking");
  blocking->SetAlertKind(u"DE42A025-970B-45d7-A04B-180DCB4D3908", u"Blocked program");
  std::atomic<bool> shown{false};
  std::thread caller([&] {
    manager_->ShowBlockModeAlert(blocking);
    shown = true;
  });
  EXPECT_TRUE(ClockUntil([&] { return shown.load(); }).has_value());
  caller.join();
  EXPECT_TRUE(Closed(*queued));
  EXPECT_FALSE(Closed(*blocking)) << "answered, not closed";
  manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);  // the queued one is not shown again
  ASSERT_TRUE(ClockUntil([&] { return !manager_->IsPresenting(); }).has_value());
}

}  // namespace
