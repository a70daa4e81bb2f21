// The session monitor: the flag it keeps from session changes and from the input desktop,
// its thread and window, and a change written by another process of the machine.
#include "alert/tests/alerts/alert_program_fixture.h"

#include <ptxtest/child_process.h>

#include <gtest/gtest.h>

namespace {

class SessionMonitor : public alertprogram::AlertProgramTest {
 protected:
  SessionMonitor() : AlertProgramTest(false) {}
  CPtxpAlertWtsMonitorWnd& monitor() { return manager_->m_wtsMonitor; }
  bool Ends() {
    return ptxtest::Eventually([&] { return WaitForSingleObject(monitor().m_hThread, 0) == WAIT_OBJECT_0; });
  }
};

TEST_F(SessionMonitor, SessionChangesSetTheFlagAsTheirKindSays) {
  const std::pair<DWORD, LONG> changes[] = {
      {WTS_SESSION_LOCK, 1},          {WTS_SESSION_UNLOCK, 1},    {WTS_CONSOLE_DISCONNECT, 0},
      {WTS_REMOTE_CONNECT, 0},        {WTS_CONSOLE_CONNECT, 1},   {WTS_REMOTE_DISCONNECT, 1},
      {WTS_SESSION_LOGON, 1},         {WTS_SESSION_REMOTE_CONTROL, 1}, {42, 1},
      {WTS_SESSION_LOGOFF, 0},
  };
  EXPECT_TRUE(monitor().IsSessionActive()) << "active from the start";
  for (const auto& [change, flag] : changes) {
    monitor().OnSessionChange(change, 1);
    EXPECT_EQ(monitor().m_sessionActive.load(), flag) << change;
  }
}

TEST_F(SessionMonitor, StoppingOnlyWaitsForARunningMonitor) {
  monitor().Stop();  // never started: nothing
  EXPECT_TRUE(monitor().IsSessionActive());
  monitor().Start();
  ASSERT_NE(monitor().m_hThread, nullptr);
  ASSERT_TRUE(ptxtest::Eventually([&] { return monitor().m_bRegistered.load(); })) << "registered for notifications";
  monitor().Stop();
  EXPECT_EQ(monitor().m_hThread, nullptr);
  EXPECT_FALSE(monitor().IsSessionActive()) << "a stopped monitor leaves the session inactive";
  monitor().Stop();
}

TEST_F(SessionMonitor, AnUnreachableInputDesktopEndsTheMonitor) {
  monitor().Start();
  plat::SetInputDesktopError(ERROR_INVALID_HANDLE);
  ASSERT_TRUE(ClockUntil([&] { return WaitForSingleObject(monitor().m_hThread, 0) == WAIT_OBJECT_0; }).has_value());
  EXPECT_FALSE(monitor().IsSessionActive());
  monitor().Stop();
}

TEST_F(SessionMonitor, AccessDeniedToTheInputDesktopKeepsItRunning) {
  monitor().Start();
  plat::SetInputDesktopError(ERROR_ACCESS_DENIED);
  for (int second = 0; second < 3; ++second) clock().Advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(monitor().IsSessionActive());
  EXPECT_NE(WaitForSingleObject(monitor().m_hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  monitor().Stop();
}

TEST_F(SessionMonitor, AChangeWrittenByAnotherProcessReachesTheMonitor) {
  monitor().Start();
  ASSERT_TRUE(ptxtest::Eventually([&] { return monitor().m_bRegistered.load(); }));
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  {
    ptxtest::ChildProcess writer([&](const ptxtest::ChildProcess::Link& link) {
      plat::WriteSessionChange(WTS_CONSOLE_DISCONNECT, session);
      link.Ready();
    });
    ASSERT_TRUE(writer.WaitReady());
  }
  EXPECT_TRUE(ptxtest::Eventually([&] { return !monitor().IsSessionActive(); }));
  monitor().Stop();
}

// The end of the user's session destroys the monitor's window (unregistering it, the
// session inactive); a session that does not end changes nothing. Messages reach the
// window in order, so the lock change after the first end-session message shows that it
// was handled.
TEST_F(SessionMonitor, AnEndingSessionDestroysTheWindowAndOneThatGoesOnDoesNot) {
  monitor().Start();
  ASSERT_TRUE(ptxtest::Eventually([&] { return monitor().m_bRegistered.load(); }));
  const HWND window = monitor().m_hWnd;
  ASSERT_TRUE(PostMessageW(window, WM_ENDSESSION, FALSE, 0));
  ASSERT_TRUE(PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 1));
  ASSERT_TRUE(ptxtest::Eventually([&] { return !monitor().IsSessionActive(); }));
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(monitor().m_bRegistered.load());

  ASSERT_TRUE(PostMessageW(window, WM_ENDSESSION, TRUE, 0));
  EXPECT_TRUE(ptxtest::Eventually([&] { return !IsWindow(window); }));
  EXPECT_FALSE(monitor().m_bRegistered.load());
  monitor().Stop();
}

}  // namespace
