/*
 * These tests cover the alert manager's static foreground checks and the loading of the platform
 * alert library on a simulated machine. Each test sets windows, processes, monitor size, desktop
 * errors, the screen saver or machine settings through plat:: calls, then reads one static query.
 * The ForegroundChecks fixture registers a shell process and a game process and removes them
 * afterwards. Window builds a game window, and Front makes it the foreground one.
 * PlatformAlertLibrary installs a chosen build of the library and records its folder as a machine
 * setting for Load to use.
 */
#include "alert/alerts/alert_manager.h"
#include "alert/alerts/platform_alert_library.h"

#include "alert/tests/alert_test_support.h"

#include <hvpltalt/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Handles are plain integers cast to HWND and only name simulated windows.
HWND ForegroundTestHandle(UINT_PTR value) { return reinterpret_cast<HWND>(value); }

// These are fixed ids for the two registered simulated processes. 999999, used later, matches no
// registered process.
constexpr DWORD kShellTestProcess = 880001;
constexpr DWORD kGameTestProcess = 880002;

class ForegroundChecks : public ptxtest::MachineTest {
 protected:
  ForegroundChecks() {
    plat::SetSimulatedProcess(kShellTestProcess, u"C:\\Windows\\Explorer.EXE");
    plat::SetSimulatedProcess(kGameTestProcess, u"C:\\Games\\game.exe");
  }
  ~ForegroundChecks() override {
    plat::RemoveSimulatedProcess(kShellTestProcess);
    plat::RemoveSimulatedProcess(kGameTestProcess);
  }

  // A visible window of the game's on `rect`, with borders or not, topmost or not.
  static plat::DesktopWindow Window(UINT_PTR handle, RECT rect, UINT border, bool topmost, HWND owner = nullptr) {
    plat::DesktopWindow window;
    window.handle = ForegroundTestHandle(handle);
    window.rect = rect;
    window.borderX = window.borderY = border;
    window.exStyle = topmost ? WS_EX_TOPMOST : 0;
    window.owner = owner;
    window.processId = kGameTestProcess;
    return window;
  }
  static void Front(const plat::DesktopWindow& window) {
    plat::SetDesktopWindow(window);
    plat::SetForegroundDesktopWindow(window.handle);
  }
};

constexpr RECT kWholeScreen{0, 0, 1920, 1080};
constexpr RECT kSmall{100, 100, 800, 600};

// A borderless window may fall one pixel short on the right and bottom and still count, but two
// pixels short does not. A bordered window that covers the screen with its borders counts only
// when topmost. Topmost alone does not make a small window full screen.
TEST_F(ForegroundChecks, ACoveringWindowIsFullScreenWhenBorderlessOrTopmost) {
  struct Case {
    const char* name;
    RECT rect;
    UINT border;
    bool topmost;
    bool fullScreen;
  };
  const Case cases[] = {
      {"borderless, covering", kWholeScreen, 0, false, true},
      {"borderless, one pixel short on the right and bottom", {0, 0, 1919, 1079}, 0, false, true},
      {"borderless, two pixels short", {0, 0, 1918, 1080}, 0, false, false},
      {"bordered, covering, not topmost", {-8, -8, 1928, 1088}, 8, false, false},
      {"bordered, covering, topmost", {-8, -8, 1928, 1088}, 8, true, true},
      {"borderless, not covering", kSmall, 0, true, false},
  };
  for (const auto& c : cases) {
    // Every case reuses handle 0x700, so each Front replaces that window's description.
    Front(Window(0x700, c.rect, c.border, c.topmost));
    EXPECT_EQ(CAlertManager::IsFullScreenAppRunning(), c.fullScreen) << c.name;
  }
}

// The process name is matched whatever its case ("Explorer.EXE"). A window whose process is
// unknown is still judged by its rectangle, so the covering topmost window then counts.
TEST_F(ForegroundChecks, NothingInFrontOrAShellWindowIsNeverFullScreen) {
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning()) << "no foreground window";
  plat::DesktopWindow shell = Window(0x704, kWholeScreen, 0, true);
  shell.processId = kShellTestProcess;
  Front(shell);
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning()) << "explorer.exe, whatever the case of its name";
  plat::SetSimulatedProcess(kShellTestProcess, u"C:\\Windows\\System32\\dwm.exe");
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning()) << "dwm.exe";
  shell.processId = 999999;  // in no snapshot: the test goes on
  Front(shell);
  EXPECT_TRUE(CAlertManager::IsFullScreenAppRunning());
}

// A window that is not visible, or whose information cannot be read, is never full screen, even
// when it covers the screen.
TEST_F(ForegroundChecks, InvisibleOrUnreadableWindowsAreNotFullScreen) {
  plat::DesktopWindow window = Window(0x708, kWholeScreen, 0, false);
  window.visible = false;
  Front(window);
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning());
  window.visible = true;
  window.infoReadable = false;
  Front(window);
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning());
}

// chain(n) puts the small window at base in front, owned through n - 1 further small windows by a
// covering one at base + 4n. For example, chain(1) is 0x1000, owned by 0x1004, which covers the
// screen. The owner at depth 9 is followed, but depth 10 is not, and a null window is never full
// screen.
TEST_F(ForegroundChecks, AnOwnedWindowAnswersWhatItsOwnerAnswersUpToTenLevels) {
  // A chain of small windows, each owned by the next, the last one covering the screen.
  const auto chain = [&](int small) {
    const UINT_PTR base = 0x1000;
    plat::SetDesktopWindow(Window(base + 4 * small, kWholeScreen, 0, false));
    for (int i = small - 1; i >= 0; --i)
      plat::SetDesktopWindow(Window(base + 4 * i, kSmall, 0, false, ForegroundTestHandle(base + 4 * (i + 1))));
    plat::SetForegroundDesktopWindow(ForegroundTestHandle(base));
  };
  chain(1);
  EXPECT_TRUE(CAlertManager::IsFullScreenAppRunning()) << "owner covers";
  chain(9);
  EXPECT_TRUE(CAlertManager::IsFullScreenAppRunning()) << "covering owner at depth 9";
  chain(10);
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning()) << "covering owner at depth 10 is not looked at";
  EXPECT_FALSE(CAlertManager::IsFullScreenWindow(nullptr, 0));
}

// A primary monitor rectangle of all zeros is replaced by the screen size, here 1280 by 720, so
// only a window that covers that size counts.
TEST_F(ForegroundChecks, AZeroMonitorRectangleIsReplacedByTheScreenSize) {
  plat::SetPrimaryMonitorRect({0, 0, 0, 0});
  plat::SetScreenSize(1280, 720);
  Front(Window(0x70C, {0, 0, 1280, 720}, 0, false));
  EXPECT_TRUE(CAlertManager::IsFullScreenAppRunning());
  Front(Window(0x70C, {0, 0, 1000, 720}, 0, false));
  EXPECT_FALSE(CAlertManager::IsFullScreenAppRunning());
}

// Opening the input desktop is treated as reachable when it succeeds or is denied access. Any
// other error, such as an invalid handle, means not reachable.
TEST_F(ForegroundChecks, DesktopReachableUnlessOpeningFailsForAnotherReasonThanAccess) {
  EXPECT_TRUE(CAlertManager::IsDeskopEnabled());
  plat::SetInputDesktopError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CAlertManager::IsDeskopEnabled()) << "fails open on access denied";
  plat::SetInputDesktopError(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CAlertManager::IsDeskopEnabled());
}

TEST_F(ForegroundChecks, ScreenSaverFollowsTheSystem) {
  EXPECT_FALSE(CAlertManager::IsScreenSaverRunning());
  plat::SetScreenSaverRunning(true);
  EXPECT_TRUE(CAlertManager::IsScreenSaverRunning());
}

// Both an enabled and a disabled administrators membership count as admin, and only an absent one
// does not. A token that cannot be read answers true.
TEST_F(ForegroundChecks, UserAdminCountsAnyMembershipAndFailsOpenOnAnUnreadableToken) {
  const std::pair<const char*, bool> cases[] = {{"enabled", true}, {"disabled", true}, {"absent", false}};
  for (const auto& [membership, admin] : cases) {
    plat::SetMachineSetting("administrators", membership);
    EXPECT_EQ(CAlertManager::IsUserAdmin(), admin) << membership;
  }
  plat::SetMachineSetting("process_token", "unreadable");
  EXPECT_TRUE(CAlertManager::IsUserAdmin());
}

class PlatformAlertLibrary : public ptxtest::MachineTest {
 protected:
  // Installs a build of the library into the platform's folder and records the folder.
  void Install(const char* built) {
    ptxtest::InstallLibrary(ptxtest::BuildFile(built), u"C:\\Program Files\\Halvex\\Platform", u"hvpltalt.dll");
    alerttest::SetMachineText(u"SOFTWARE\\Halvex\\Platform", u"Install Dir", u"C:\\Program Files\\Halvex\\Platform");
  }
};

// Load returns 0, binds the library and sets the toast export. CloseAlert reaches the library's
// closed list. Unload clears the bound exports, so a later CloseAlert does nothing.
TEST_F(PlatformAlertLibrary, BindsAndInitialisesTheLibraryOfThePlatformFolder) {
  Install(PTX_HVPLTALT);
  CPlatformAlertLibrary library;
  ASSERT_EQ(library.Load(), 0u);
  EXPECT_TRUE(library.IsBound());
  EXPECT_NE(library.m_pfnShowToast, nullptr);
  library.CloseAlert(41);
  EXPECT_EQ(hvpltalt_stand_in::ClosedAlerts(library.m_hModule), std::vector<DWORD>{41});
  library.Unload();
  EXPECT_EQ(library.m_pfnClose, nullptr);
  library.CloseAlert(42);  // skipped: nothing bound
}

// A failing initialisation result is returned by Load, and the library stays unbound with
// m_pfnInit cleared. The same object is then reloaded from other builds: a missing close export
// fails the load, and a missing toast export does not.
TEST_F(PlatformAlertLibrary, StaysUnboundWhenInitialisationOrARequiredExportFails) {
  Install(PTX_HVPLTALT);
  plat::SetMachineSetting("hvpltalt.init_result", "5");
  CPlatformAlertLibrary library;
  EXPECT_EQ(library.Load(), 5u);
  EXPECT_FALSE(library.IsBound());
  EXPECT_EQ(library.m_pfnInit, nullptr);

  plat::SetMachineSetting("hvpltalt.init_result", "0");
  Install(PTX_HVPLTALT_NO_CLOSE);
  EXPECT_NE(library.Load(), 0u);
  EXPECT_FALSE(library.IsBound());

  Install(PTX_HVPLTALT_NO_TOAST);
  EXPECT_EQ(library.Load(), 0u) << "the toast is optional";
  EXPECT_EQ(library.m_pfnShowToast, nullptr);
}

// With no library installed, Load returns nonzero and nothing is bound.
TEST_F(PlatformAlertLibrary, WithoutTheLibraryNothingIsBound) {
  CPlatformAlertLibrary library;
  EXPECT_NE(library.Load(), 0u);
  EXPECT_FALSE(library.IsBound());
}

}  // namespace
