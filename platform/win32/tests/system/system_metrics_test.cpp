#include <win32/files/machine.h>
#include <windows.h>

#include <ptxtest/machine_test.h>

namespace {

using SystemMetrics = ptxtest::MachineTest;

TEST_F(SystemMetrics, ShuttingDownFollowsTheMachineRecord) {
  EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
  plat::SetMachineSetting("shutting_down", "1");
  EXPECT_NE(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
  EXPECT_EQ(GetSystemMetrics(0), 0) << "other metrics have no meaning here";
  plat::SetMachineSetting("shutting_down", "0");
  EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
}

}  // namespace
