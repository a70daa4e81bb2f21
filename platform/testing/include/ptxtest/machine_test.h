// Fixture for tests that touch the machine: each test gets a fresh, empty machine root
// in a temporary folder and a fake clock, both removed again after the test.
#pragma once

#include <ptxtest/fake_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace ptxtest {

// A fresh machine root for the lifetime of the object (usable outside gtest fixtures).
class ScopedMachineRoot {
 public:
  ScopedMachineRoot();
  ~ScopedMachineRoot();
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest();
  // The fake clock starts at this up-time (for code that looks at the time since boot).
  explicit MachineTest(std::chrono::nanoseconds upTime);
  ~MachineTest() override;

  const std::filesystem::path& root() const { return root_.path(); }
  FakeClock& clock() { return clock_; }

  // Host path of a file below the root, written with '/' ("C/ProgramData/x.dat").
  std::filesystem::path HostPath(std::string_view relative) const { return root() / relative; }

 private:
  ScopedMachineRoot root_;
  FakeClock clock_;
};

}  // namespace ptxtest
