/*
 * Tests OS version queries read from machine settings, and the system time taken from the emulated
 * clock.
 */
#include "shared/os/os_queries.h"

#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class OsQueries : public ptxtest::MachineTest {};

TEST_F(OsQueries, VersionNumberAndLegacyKind) {
  const struct {
    const char* major;
    const char* minor;
    DWORD number;
    DWORD legacy;
  } cases[] = {
      {"5", "0", 500, 1}, {"5", "1", 501, 2}, {"5", "2", 502, 100},
      {"6", "1", 601, 100}, {"6", "2", 602, 100}, {"10", "0", 1000, 100},
  };
  // Settings are overwritten on one machine and read anew each time. The number is major times 100
  // plus minor (6.1 gives 601).
  for (const auto& c : cases) {
    plat::SetMachineSetting("os.major", c.major);
    plat::SetMachineSetting("os.minor", c.minor);
    EXPECT_EQ(GetOsVersionNumber(), c.number);
    EXPECT_EQ(GetLegacyOsKind(), c.legacy) << c.number;
  }
}

TEST_F(OsQueries, SystemTimeIsTheClocksFileTime) {
  const std::uint64_t ticks = 0x01DC'1234'5678'9ABCull;
  clock().SetSystemTimeTicks(ticks);
  // The 64-bit file time is the clock's ticks, unchanged.
  EXPECT_EQ(GetSystemTimeAsFileTime64(), ticks);
}

}  // namespace
