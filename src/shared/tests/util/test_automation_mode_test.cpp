// The automated-test mode as another process of the machine sees it: the harness's
// presence event is a "Global\" event, so the mode lasts exactly while a process holds it.
#include "shared/util/test_automation_mode.h"

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/base/no_destructor.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using ptxtest::ChildProcess;

class AutomatedTestMode : public ptxtest::MachineTest {};

TEST_F(AutomatedTestMode, LastsWhileAnotherProcessHoldsThePresenceEvent) {
  ChildProcess harness([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const HANDLE presence = CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName);
    link.Tell(presence != nullptr ? GetLastError() : 0xFFFFFFFF);
    link.Ready();
  });
  EXPECT_FALSE(IsAutomatedTestMode());
  harness.Go();
  ASSERT_EQ(harness.Next(), DWORD{ERROR_SUCCESS});
  ASSERT_TRUE(harness.WaitReady());
  EXPECT_TRUE(IsAutomatedTestMode()) << "the harness's event, seen from this process";
  EXPECT_TRUE(IsAutomatedTestMode()) << "looking does not end it";
  harness.End();
  EXPECT_FALSE(IsAutomatedTestMode()) << "the mode ends with the harness, even killed";
}

// A library that asked for the mode (as the engine's handler does when it is made) and
// is then freed leaves no block of its state behind.
TEST_F(AutomatedTestMode, AFreedLibraryThatAskedForTheModeLeavesNothingBehind) {
  const std::u16string probe = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_FREED_LIBRARY_PROBE),
                                                       u"C:\\Program Files\\Halvex\\PTX", u"FreedLibraryProbe.dll");
  HMODULE library = LoadLibraryW(probe.c_str());
  ASSERT_NE(library, nullptr);
  const auto ask = reinterpret_cast<BOOL (*)()>(GetProcAddress(library, "ProbeAsksForTestMode"));
  ASSERT_NE(ask, nullptr);
  // On a thread that ends: a thread's own variables of the library would hold it loaded.
  BOOL on = TRUE;
  std::thread([&] { on = ask(); }).join();
  EXPECT_FALSE(on);
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleW(u"FreedLibraryProbe.dll"), nullptr);
#ifdef PTX_LEAK_CHECKER
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a block only the freed library knew of";
#endif
}

}  // namespace
