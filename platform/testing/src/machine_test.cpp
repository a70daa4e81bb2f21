#include <ptxtest/machine_test.h>

#include <win32/files/machine.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ptxtest {

ScopedMachineRoot::ScopedMachineRoot() : previous_(plat::MachineRoot()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ptxroot-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary machine root");
  path_ = pattern;
  plat::SetMachineRoot(path_);
  // Whoever runs the tests is the machine's administrator, as root is without a record:
  // the tests install, start and stop services of their machine as an ordinary user too.
  if (geteuid() != 0) plat::SetMachineSetting("administrators", "enabled");
}

ScopedMachineRoot::~ScopedMachineRoot() {
  plat::SetMachineRoot(previous_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

MachineTest::MachineTest() { plat::SetClock(&clock_); }

MachineTest::MachineTest(std::chrono::nanoseconds upTime) : clock_(upTime) { plat::SetClock(&clock_); }

MachineTest::~MachineTest() { plat::SetClock(nullptr); }

}  // namespace ptxtest
