// The automated-test mode as another process of the machine sees it: the harness's
// presence event is a "Global\" event, so the mode lasts exactly while a process holds it.
#include "shared/util/test_automation_mode.h"

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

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

}  // namespace
