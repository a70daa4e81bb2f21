/*
 * Tests the simulated window manager and desktop services. A fixture registers one window class
 * whose procedure appends every message it receives to a vector, so each test can create windows,
 * post messages, drain the queue with `Pump` and then check the order and contents of what was
 * delivered. The session-change tests write changes through the machine, from another process or
 * from this one, and poll until a registered window receives them. The tests on the plain
 * `Desktop` fixture feed the machine a described state (foreground window, monitor, input desktop,
 * shell results, processes, token) and check that the matching Win32 calls report that state.
 */
#include <win32/desktop/session_notifications.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <string>
#include <vector>

namespace {

// What the test window's procedure saw, in order.
struct SeenMessage {
  // The handle, message and both parameters exactly as the procedure received them, so tests can
  // compare the window and parameters as well as the message id.
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// The fixture points this at its own vector while it lives and clears it in its destructor. While
// it is null, the procedure records nothing.
std::vector<SeenMessage>* gDesktopTestSeen = nullptr;

// Records each message before handling it, so even a refused `WM_CREATE` shows up in the log. Any
// non-null creation parameter makes `WM_CREATE` return -1, and `CreateWindowExW` then gives no
// window.
LRESULT CALLBACK DesktopTestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (gDesktopTestSeen != nullptr) gDesktopTestSeen->push_back({window, message, wParam, lParam});
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (create->lpCreateParams != nullptr) return -1;  // the test asks for a refusal
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class DesktopWindows : public ptxtest::MachineTest {
 protected:
  // The class is registered once per test, after the recorder is attached, so the procedure logs
  // from the first message of the first window.
  DesktopWindows() {
    gDesktopTestSeen = &seen_;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DesktopTestProcedure;
    windowClass.lpszClassName = u"DesktopTestClass";
    RegisterClassExW(&windowClass);
  }
  ~DesktopWindows() override {
    UnregisterClassW(u"DesktopTestClass", nullptr);
    gDesktopTestSeen = nullptr;
  }

  // A non-null `refuse` reaches the procedure as `lpCreateParams` and makes the creation fail.
  HWND Create(void* refuse = nullptr) {
    return CreateWindowExW(0, u"DesktopTestClass", u"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, nullptr, nullptr, nullptr, refuse);
  }
  // Dispatches what is queued; how many messages.
  int Pump() {
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
      ++count;
    }
    return count;
  }

  std::vector<SeenMessage> seen_;
};

// Creating the window delivers only `WM_CREATE` to the procedure. That is why the log holds
// exactly one entry before anything is posted.
TEST_F(DesktopWindows, LiveFromCreateToDestroyAndGetTheirPostedMessages) {
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].message, static_cast<UINT>(WM_CREATE));
  EXPECT_TRUE(IsWindow(window));
  // The user-data slot starts at 0, and `SetWindowLongPtrW` returns that previous value.
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);

  ASSERT_TRUE(PostMessageW(window, WM_USER + 5, 3, 4));
  HANDLE none[1] = {};
  // With no handles and a zero timeout, the wait returns `WAIT_OBJECT_0` only because queued input
  // is pending.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, none, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "a posted message wakes";
  EXPECT_EQ(Pump(), 1);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].window, window);
  EXPECT_EQ(seen_[1].message, static_cast<UINT>(WM_USER + 5));
  EXPECT_EQ(seen_[1].wParam, 3u);

  // Posted before the destroy, so it is still queued for a window that no longer exists. The later
  // `Pump` removes it (count 1) without dispatching it to the procedure.
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ(seen_.back().message, static_cast<UINT>(WM_DESTROY));
  EXPECT_FALSE(IsWindow(window));
  const auto before = seen_.size();
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(seen_.size(), before) << "a message for a destroyed window reaches nobody";
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// The refused creation must leave nothing behind: `ProcessWindows` stays empty even though
// `WM_CREATE` was logged.
TEST_F(DesktopWindows, RefusedCreationAndUnknownClassGiveNoWindow) {
  int refuse = 1;
  EXPECT_EQ(Create(&refuse), nullptr);
  EXPECT_TRUE(plat::ProcessWindows().empty());
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(DesktopWindows, OnlyTheOwningThreadDestroysAWindow) {
  HWND window = Create();
  struct Attempt {
    HWND window;
    // Starts as TRUE, so a FALSE afterwards proves the other thread actually made the call.
    BOOL destroyed = TRUE;
    DWORD error = 0;
  } attempt{window};
  // A lambda with no captures converts to a thread routine. The `Attempt` on this stack stays
  // alive because the test waits for the thread to finish before reading it.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID context) -> DWORD {
        auto* tried = static_cast<Attempt*>(context);
        tried->destroyed = DestroyWindow(tried->window);
        tried->error = GetLastError();
        return 0;
      },
      &attempt, 0, nullptr);
  ASSERT_TRUE(ptxtest::Signalled(thread));
  CloseHandle(thread);
  EXPECT_FALSE(attempt.destroyed);
  EXPECT_EQ(attempt.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(DesktopWindows, ASessionChangeWrittenByAnotherProcessReachesARegisteredWindow) {
  HWND window = Create();
  // Registered for this session only, which is what lets the test expect the other session's
  // change to be filtered out.
  ASSERT_TRUE(WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION));
  DWORD ownSession = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &ownSession));
  {
    // Only the change for `ownSession` should arrive. The lock written for `ownSession + 1` is the
    // case the registration must drop.
    ptxtest::ChildProcess writer([&](const ptxtest::ChildProcess::Link& link) {
      plat::WriteSessionChange(WTS_SESSION_LOCK, ownSession + 1);  // another session: not for us
      plat::WriteSessionChange(WTS_CONSOLE_DISCONNECT, ownSession);
      link.Ready();
    });
    ASSERT_TRUE(writer.WaitReady());
  }
  // The change is posted to the queue and is not delivered at once, so each poll drains the queue
  // before searching the log.
  const auto arrived = [&] {
    Pump();
    for (const auto& message : seen_)
      if (message.message == WM_WTSSESSION_CHANGE) return true;
    return false;
  };
  ASSERT_TRUE(ptxtest::Eventually(arrived));
  std::vector<SeenMessage> changes;
  for (const auto& message : seen_)
    if (message.message == WM_WTSSESSION_CHANGE) changes.push_back(message);
  // Exactly one change: the one for the other session must not appear, even late.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wParam, static_cast<WPARAM>(WTS_CONSOLE_DISCONNECT));
  EXPECT_EQ(changes[0].lParam, static_cast<LPARAM>(ownSession));
  EXPECT_TRUE(WTSUnRegisterSessionNotification(window));
  // A second unregistration fails because the window is no longer registered.
  EXPECT_FALSE(WTSUnRegisterSessionNotification(window));
  DestroyWindow(window);
}

// A change written at once after the registration, before the watcher could have begun
// to follow the file, still arrives.
TEST_F(DesktopWindows, AChangeWrittenRightAfterRegisteringIsNotLost) {
  HWND window = Create();
  DWORD ownSession = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &ownSession));
  ASSERT_TRUE(WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION));
  // Written immediately after registering, with no wait in between, so the watcher may not yet be
  // following the file when the change lands.
  ASSERT_TRUE(plat::WriteSessionChange(WTS_SESSION_LOCK, ownSession));
  EXPECT_TRUE(ptxtest::Eventually([&] {
    Pump();
    for (const auto& message : seen_)
      if (message.message == WM_WTSSESSION_CHANGE && message.wParam == WTS_SESSION_LOCK) return true;
    return false;
  }));
  EXPECT_TRUE(WTSUnRegisterSessionNotification(window));
  DestroyWindow(window);
}

TEST_F(DesktopWindows, Wtsapi32IsASystemModule) {
  // Loaded by its full system path, which must resolve to a module exporting both registration
  // functions.
  HMODULE module = LoadLibraryW(u"C:\\Windows\\System32\\wtsapi32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "WTSRegisterSessionNotification"), nullptr);
  EXPECT_NE(GetProcAddress(module, "WTSUnRegisterSessionNotification"), nullptr);
  FreeLibrary(module);
}

using Desktop = ptxtest::MachineTest;

// `Desktop` uses the plain machine fixture, with no window class and no message log.
TEST_F(Desktop, ForegroundWindowAndItsOwnersAreWhatTheTestDescribed) {
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // These are simulated handles that exist only in the machine's desktop table. No real window is
  // created.
  const HWND owner = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x500));
  const HWND front = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x504));
  // Both entries give process 4242. The front entry carries borders 2 and 3, the `WS_POPUP` style
  // and `owner` as its owner, while `owner` carries `WS_EX_TOPMOST`. The expectations below read
  // each of these values back.
  plat::DesktopWindow ownerWindow{owner, {-8, -8, 1928, 1088}, 0, 0, 0, WS_EX_TOPMOST, nullptr, true, true, 4242};
  plat::DesktopWindow frontWindow{front, {10, 20, 300, 400}, 2, 3, WS_POPUP, 0, owner, false, true, 4242};
  plat::SetDesktopWindow(ownerWindow);
  plat::SetDesktopWindow(frontWindow);
  plat::SetForegroundDesktopWindow(front);

  EXPECT_EQ(GetForegroundWindow(), front);
  DWORD process = 0;
  // A simulated window has no thread, so the thread id is 0 while the process id is still filled
  // in.
  EXPECT_EQ(GetWindowThreadProcessId(front, &process), 0u);
  EXPECT_EQ(process, 4242u);
  EXPECT_FALSE(IsWindowVisible(front));
  EXPECT_TRUE(IsWindowVisible(owner));
  EXPECT_EQ(GetWindow(front, GW_OWNER), owner);
  WINDOWINFO info{};
  ASSERT_TRUE(GetWindowInfo(front, &info));
  EXPECT_EQ(info.rcWindow.right, 300);
  EXPECT_EQ(info.cxWindowBorders, 2u);
  EXPECT_EQ(info.cyWindowBorders, 3u);
  ASSERT_TRUE(GetWindowInfo(owner, &info));
  EXPECT_EQ(info.dwExStyle, static_cast<DWORD>(WS_EX_TOPMOST));

  // Setting the same handle again replaces its entry, so this flag alone makes `GetWindowInfo`
  // fail for `front`.
  frontWindow.infoReadable = false;
  plat::SetDesktopWindow(frontWindow);
  EXPECT_FALSE(GetWindowInfo(front, &info));

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // The primary monitor starts at a right edge of 1920. After setting an all-zero rectangle, the
  // same query reports 0.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(front, MONITOR_DEFAULTTOPRIMARY), &monitor));
  EXPECT_EQ(monitor.rcMonitor.right, 1920);
  plat::SetPrimaryMonitorRect({0, 0, 0, 0});
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(front, MONITOR_DEFAULTTOPRIMARY), &monitor));
  EXPECT_EQ(monitor.rcMonitor.right, 0);
  plat::SetForegroundDesktopWindow(nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(Desktop, InputDesktopAndScreenSaverFollowTheMachine) {
  HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(CloseDesktop(desktop));
  // After this, `OpenInputDesktop` fails with the stored error, which `GetLastError` then returns.
  plat::SetInputDesktopError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  plat::SetScreenSaverRunning(true);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_TRUE(running);
}

TEST_F(Desktop, ShellCallsAreRecordedAndAnswerWhatTheMachineSays) {
  // Clearing first means indices 0 to 3 are this test's own four calls.
  plat::ClearRecordedShellCalls();
  // With no setting, `ShellExecuteW` answers 42. After "shell.execute_result" is set to "2", it
  // answers 2.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"https://x.example/", nullptr, nullptr,
                                                    SW_SHOWNORMAL)),
            42);
  plat::SetMachineSetting("shell.execute_result", "2");
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"b", nullptr, nullptr, SW_SHOWNORMAL)), 2);
  // Answers `IDOK` without showing anything, and the call is still recorded.
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), IDOK);

  HMODULE viewer = LoadLibraryW(u"hhctrl.ocx");
  ASSERT_NE(viewer, nullptr);
  // `HtmlHelpW` is reached through `hhctrl.ocx` at run time, and the recording includes it as the
  // fourth call.
  auto help = reinterpret_cast<decltype(&HtmlHelpW)>(GetProcAddress(viewer, "HtmlHelpW"));
  ASSERT_NE(help, nullptr);
  help(nullptr, u"C:\\x.chm::/1.htm", HH_DISPLAY_TOPIC, 0);
  FreeLibrary(viewer);

  const auto calls = plat::RecordedShellCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].function, "ShellExecuteW");
  EXPECT_EQ(calls[0].first, u"open");
  EXPECT_EQ(calls[0].second, u"https://x.example/");
  EXPECT_EQ(calls[0].number, static_cast<DWORD>(SW_SHOWNORMAL));
  EXPECT_EQ(calls[2].function, "MessageBoxW");
  EXPECT_EQ(calls[3].function, "HtmlHelpW");
  EXPECT_EQ(calls[3].first, u"C:\\x.chm::/1.htm");
}

TEST_F(Desktop, ProcessSnapshotsListThisProcessAndTheSimulatedOnes) {
  // Adds process 777001 with a full path. The snapshot below must report only its base name,
  // "explorer.exe".
  ASSERT_TRUE(plat::SetSimulatedProcess(777001, u"C:\\Windows\\explorer.exe"));
  HMODULE kernel = LoadLibraryW(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  auto snap = reinterpret_cast<decltype(&CreateToolhelp32Snapshot)>(GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
  auto first = reinterpret_cast<decltype(&Process32FirstW)>(GetProcAddress(kernel, "Process32FirstW"));
  auto next = reinterpret_cast<decltype(&Process32NextW)>(GetProcAddress(kernel, "Process32NextW"));
  // The module-walk exports are only checked for presence. They are not called.
  ASSERT_TRUE(snap && first && next && GetProcAddress(kernel, "Module32FirstW") && GetProcAddress(kernel, "Module32NextW"));
  HANDLE snapshot = snap(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool self = false;
  bool explorer = false;
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) {
    self = self || entry.th32ProcessID == GetCurrentProcessId();
    explorer = explorer || (entry.th32ProcessID == 777001 && std::u16string(entry.szExeFile) == u"explorer.exe");
  }
  // The loop ends when `Process32NextW` fails, and that failure must set `ERROR_NO_MORE_FILES`.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(self);
  EXPECT_TRUE(explorer);
  EXPECT_TRUE(CloseHandle(snapshot));
  // The simulated process is removed so it does not appear in later snapshots.
  plat::RemoveSimulatedProcess(777001);
  FreeLibrary(kernel);
}

TEST_F(Desktop, AMachineRecordKeyMakesTheProcessTokenUnreadable) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  CloseHandle(token);
  // The token opens normally until this setting is made. After it, every open fails with
  // `ERROR_ACCESS_DENIED`.
  plat::SetMachineSetting("process_token", "unreadable");
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
