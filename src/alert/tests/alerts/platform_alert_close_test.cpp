// What the platform's alert library is told to close: the alert a display gives up (a
// withdrawal) and the alert that waits while a full-screen program or the screen saver is
// in front. (The alert a block-mode alert pushes aside: the alert manager's tests.)
#include "alert/tests/alerts/platform_alert_library_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class PlatformAlertClose : public alertprogram::PlatformAlertLibraryTest {
 protected:
  PlatformAlertClose() { InstallPlatformAlertLibrary(); }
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
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      manager_->ShowBlockModeAlert(alert);
      returned = true;
    });
    EXPECT_TRUE(ptxtest::Eventually([&] { return Recorded(*alert, "Dismissed"); }));
    if (screenSaver)
      plat::SetScreenSaverRunning(true);
    else
      FullScreenInFront(true);
    EXPECT_TRUE(ClockUntil([&] { return ClosedByThePlatform(*alert); }).has_value());
    plat::SetScreenSaverRunning(false);
    FullScreenInFront(false);
    manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);  // ends the call
    // The result is the caller's to read once the call has returned.
    EXPECT_TRUE(ClockUntil([&] { return returned.load(); }).has_value());
    caller.join();
    EXPECT_EQ(alert->dwReason, QARN_ALERT_CLOSED_NO_ANSWER);
    manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_CONNECT, 1);
  }
}

TEST_F(PlatformAlertClose, AWithdrawnAlertIsClosed) {
  User("none");
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  auto alert = AppAlert(u"app:x");
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    manager_->ShowBlockModeAlert(alert);
    returned = true;
  });
  EXPECT_TRUE(ptxtest::Eventually([&] { return Recorded(*alert, "Shown"); }));
  EXPECT_FALSE(ClosedByThePlatform(*alert));
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  EXPECT_TRUE(ClockUntil([&] { return returned.load(); }).has_value());
  caller.join();
  EXPECT_EQ(alert->dwReason, QARN_ALERT_CLOSED_NO_ANSWER);
  EXPECT_TRUE(ClosedByThePlatform(*alert));
}

}  // namespace
