/*
 * Tests OS detection through a proxy that asks a version API object and reads kernel32's file
 * version on the emulated machine. From these it derives an OS generation, a platform, an OS
 * version with service pack, and the kernel32 version. Results are kept once detection succeeds. A
 * failed detection answers preset values and is retried on the next query. The API type is a
 * template parameter, so a derived API can count the calls that detection makes.
 */
#include "shared/os/os_info.h"

#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <ptxtest/file_version.h>
#include <ptxtest/machine_test.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fennrock::WinOSVersionAPI;
using Fennrock::internal::KernelVersion;
using Fennrock::internal::OSInfoProxy;
using Fennrock::internal::OSVersion;

constexpr const char16_t* kKernel32 = u"C:\\Windows\\System32\\kernel32.dll";

// Sets only the file version; kernel32's other strings stay empty.
void SetKernel32Version(std::u16string version) {
  ptxtest::FileVersion description;
  description.fileVersion = std::move(version);
  ptxtest::SetFileVersion(kKernel32, description);
}

struct Expected {
  DWORD generation;
  DWORD platform;
  OSVersion version;
  KernelVersion kernel;
  bool versionKnown;
};

// Every query except GetVersion must succeed, even where the version is not known.
void ExpectDetected(OSInfoProxy<WinOSVersionAPI>& proxy, const Expected& e, const std::string& name) {
  EXPECT_EQ(proxy.GetOSGeneration(), e.generation) << name;
  EXPECT_EQ(proxy.GetPlatform(), e.platform) << name;
  OSVersion version{};
  EXPECT_EQ(proxy.GetVersion(&version), e.versionKnown) << name;
  EXPECT_EQ(version.dwMajorVersion, e.version.dwMajorVersion) << name;
  EXPECT_EQ(version.dwMinorVersion, e.version.dwMinorVersion) << name;
  EXPECT_EQ(version.wServicePackMajor, e.version.wServicePackMajor) << name;
  KernelVersion kernel{};
  EXPECT_TRUE(proxy.GetKernelVersion(&kernel)) << name;
  EXPECT_EQ(kernel.major, e.kernel.major) << name;
  EXPECT_EQ(kernel.minor, e.kernel.minor) << name;
  EXPECT_EQ(kernel.build, e.kernel.build) << name;
  EXPECT_EQ(kernel.revision, e.kernel.revision) << name;
  DWORD generation = 99;
  DWORD platform = 99;
  EXPECT_TRUE(proxy.GetOSGenerationAndPlatform(&generation, &platform)) << name;
  EXPECT_EQ(generation, e.generation) << name;
}

TEST(OSInfo, NtGenerationsFollowKernel32AndTheServicePackSearch) {
  const struct {
    const char* kernel32;
    const char* servicePack;  // of the machine, as version tests see it
    Expected expected;
  } cases[] = {
      {"10.0.19041.1", "0", {11, 1, {10, 0, 0}, {10, 0, 19041, 1}, true}},
      {"6.1.7601.17514", "1", {8, 1, {6, 1, 1}, {6, 1, 7601, 17514}, true}},
      {"6.3.9600.16384", "0", {10, 1, {6, 3, 0}, {6, 3, 9600, 16384}, true}},
      {"6.2", "0", {9, 1, {6, 2, 0}, {6, 2, 0, 0}, true}},
      {"6.0.6002.18005", "2", {7, 1, {6, 0, 2}, {6, 0, 6002, 18005}, true}},
      {"5.1.2600.5512", "3", {6, 1, {5, 1, 3}, {5, 1, 2600, 5512}, true}},
      {"5.2.3790.0", "2", {6, 1, {5, 2, 2}, {5, 2, 3790, 0}, true}},
      {"5.0.2195.6717", "4", {4, 0, {5, 0, 4}, {5, 0, 2195, 6717}, true}},
      {"4.0.1381.4", "6", {3, 0, {4, 0, 0}, {4, 0, 1381, 4}, true}},
      {"6.2.9200.0", "1", {9, 1, {6, 2, 0}, {6, 2, 9200, 0}, true}},  // no search from 6.2 on
      {"12.0.1.2", "0", {12, 1, {12, 0, 0}, {12, 0, 1, 2}, false}},
      {"10..x.7", "0", {11, 1, {10, 0, 0}, {10, 0, 0, 7}, true}},
  };
  for (const auto& c : cases) {
    // A fresh machine root for each case, so no setting or kernel32 version carries over.
    ptxtest::ScopedMachineRoot machine;
    plat::SetMachineSetting("os.service_pack", c.servicePack);
    SetKernel32Version(plat::Utf8ToUtf16(c.kernel32));
    OSInfoProxy<WinOSVersionAPI> proxy;
    ExpectDetected(proxy, c.expected, c.kernel32);
  }
}

TEST(OSInfo, NinetyFiveFamilyIsFoundByTheMinorVersionSearch) {
  // With platform id 1 and major 4: minor 0 gives generation 1, minors 1 to 89 give 2, 90 to 99
  // give 5, and from 100 detection fails.
  const struct {
    const char* minor;
    DWORD generation;  // 0: detection fails
  } cases[] = {
      {"0", 1}, {"1", 2}, {"7", 2}, {"8", 2}, {"10", 2}, {"89", 2}, {"90", 5}, {"99", 5}, {"100", 0}, {"104", 0}, {"150", 0},
  };
  for (const auto& c : cases) {
    ptxtest::ScopedMachineRoot machine;
    plat::SetMachineSetting("os.platform_id", "1");
    plat::SetMachineSetting("os.major", "4");
    plat::SetMachineSetting("os.minor", c.minor);
    OSInfoProxy<WinOSVersionAPI> proxy;
    EXPECT_EQ(proxy.GetOSGeneration(), c.generation) << c.minor;
    OSVersion version{};
    EXPECT_EQ(proxy.GetVersion(&version), c.generation != 0) << c.minor;
    if (c.generation == 0) {
      // A failed detection reports kPlatformUnknown. A successful one reports platform 0 and the
      // machine's version.
      EXPECT_EQ(proxy.GetPlatform(), Fennrock::internal::kPlatformUnknown);
      continue;
    }
    EXPECT_EQ(proxy.GetPlatform(), 0u);
    EXPECT_EQ(version.dwMajorVersion, 4u);
    EXPECT_EQ(version.dwMinorVersion, static_cast<DWORD>(std::stoul(c.minor)));
  }
}

// Counts platform tests and answers every test as the machine would.
class CountingAPI : public WinOSVersionAPI {
 public:
  explicit CountingAPI(std::atomic<int>* platformTests) : platformTests_(platformTests) {}
  // Counts only platform-id tests and forwards every call unchanged.
  BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) override {
    if (typeMask == VER_PLATFORMID) ++*platformTests_;
    return WinOSVersionAPI::VerifyVersionInfoW(info, typeMask, conditionMask);
  }

 private:
  // Atomic because several threads may run detection at once; the pointer lets the test read the
  // count.
  std::atomic<int>* platformTests_;
};

using OSInfoState = ptxtest::MachineTest;

TEST_F(OSInfoState, FailedDetectionAnswersPresetsAndIsRetried) {
  ASSERT_TRUE(plat::HostPathOf(kKernel32));  // prepares the machine, then kernel32 goes
  // Without kernel32, detection fails.
  std::filesystem::remove(*plat::HostPathOf(kKernel32));
  OSInfoProxy<WinOSVersionAPI> proxy;
  EXPECT_EQ(proxy.GetOSGeneration(), 0u);
  // Presets are generation 0 and platform 2. The pair query writes them too while returning false.
  EXPECT_EQ(proxy.GetPlatform(), 2u);
  DWORD generation = 99;
  DWORD platform = 99;
  EXPECT_FALSE(proxy.GetOSGenerationAndPlatform(&generation, &platform));
  EXPECT_EQ(generation, 0u);
  EXPECT_EQ(platform, 2u);
  KernelVersion kernel{1, 1, 1, 1};
  EXPECT_FALSE(proxy.GetKernelVersion(&kernel));
  // On failure the kernel version is zeroed.
  EXPECT_EQ(kernel.major + kernel.minor + kernel.build + kernel.revision, 0u);

  SetKernel32Version(u"10.0.19041.1");
  // The failure was not cached, so this query detects again and now succeeds.
  EXPECT_EQ(proxy.GetOSGeneration(), 11u);
  EXPECT_EQ(proxy.GetPlatform(), 1u);

  // Once detected, the answers stay for the object's lifetime; a new object looks again.
  SetKernel32Version(u"6.1.7601.0");
  // Cached, so the changed kernel32 has no effect on this object.
  EXPECT_EQ(proxy.GetOSGeneration(), 11u);
  OSInfoProxy<WinOSVersionAPI> fresh;
  EXPECT_EQ(fresh.GetOSGeneration(), 8u);
}

TEST_F(OSInfoState, ConcurrentQueriesDetectOnceAndTheNtTestRunsEveryTime) {
  std::atomic<int> platformTests{0};
  OSInfoProxy<CountingAPI> proxy{CountingAPI(&platformTests)};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Eight threads query at once, and each must see generation 11.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (proxy.GetOSGeneration() != 11) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(platformTests, 2);  // the 9x test, then the NT test, once

  EXPECT_TRUE(proxy.IsNT());
  EXPECT_TRUE(proxy.IsNT());
  // IsNT runs the NT platform test on every call rather than using the cached detection, so two
  // calls add two.
  EXPECT_EQ(platformTests, 4);
  // The emulated machine reports no WOW64.
  EXPECT_FALSE(proxy.IsWow64());
}

}  // namespace
