/*
 * Tests version and machine facts reported by the platform. GetVersionExW fills the basic or
 * extended record from the default machine, or from values set with SetMachineSetting.
 * VerSetConditionMask packs a three-bit condition per member, and VerifyVersionInfoW compares the
 * named members against the machine. Processor info, the WOW64 functions and the computer name
 * also follow the machine settings, and settings take effect on the calls made after them.
 */
#include <win32/files/machine.h>
#include <windows.h>

#include <ptxtest/machine_test.h>

#include <string>
#include <utility>

namespace {

using OsVersion = ptxtest::MachineTest;

TEST_F(OsVersion, ReportsTheRecordInEitherRecordSize) {
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionExW(&ex));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 19045u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  // With no settings, kernel32's version differs from the reported build (19041 against 19045).
  EXPECT_EQ(plat::CurrentOsFacts().kernel32Version, u"10.0.19041.1");

  // From here on, the version calls report the configured system instead of the default.
  plat::SetMachineSetting("os.major", "6");
  plat::SetMachineSetting("os.minor", "1");
  plat::SetMachineSetting("os.build", "7601");
  plat::SetMachineSetting("os.service_pack", "1");
  plat::SetMachineSetting("os.csd", "Service Pack 1");
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  ASSERT_TRUE(GetVersionExW(&basic));
  // Major and minor checked as one number: 6 * 100 + 1 = 601.
  EXPECT_EQ(basic.dwMajorVersion * 100 + basic.dwMinorVersion, 601u);
  EXPECT_EQ(std::u16string(basic.szCSDVersion), u"Service Pack 1");
  // The extended record passes through the basic pointer type; its size field tells the call which
  // record it holds.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 1);
  // Without its own setting, kernel32's version follows the configured system.
  EXPECT_EQ(plat::CurrentOsFacts().kernel32Version, u"6.1.7601.0");

  // Four bytes short of the basic record is refused, and the record is left as it was.
  basic.dwOSVersionInfoSize = sizeof(basic) - 4;
  EXPECT_FALSE(GetVersionExW(&basic));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(VersionCondition, EachMemberHasThreeBitsAndConditionsAccumulate) {
  // Each type bit gets three bits of the mask. VER_MAJORVERSION is type bit 1, so
  // VER_GREATER_EQUAL (3) shifts by 3 to 0x18. VER_PRODUCT_TYPE, type bit 7, shifts by 21.
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 0x18u);
  EXPECT_EQ(VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), 1ULL << 21);
  // VER_MINORVERSION is type bit 0, so VER_LESS (4) ORs into the low three bits: 0x18 | 0x4 =
  // 0x1C.
  EXPECT_EQ(VerSetConditionMask(0x18, VER_MINORVERSION, VER_LESS), 0x1Cu);
  // A condition of 0 leaves the mask unchanged.
  EXPECT_EQ(VerSetConditionMask(0x18, VER_MINORVERSION, 0), 0x18u);
}

// A test of one or more members against the default machine (10.0.19045, no service
// pack, workstation, single-user terminal services).
struct VerifyCase {
  // Members mirror those of OSVERSIONINFOEXW. typeMask names the members compared, condition
  // applies to each of them, and error is the last error expected when expected is FALSE.
  const char* name;
  DWORD major, minor, build, platform;
  WORD servicePack, suite;
  BYTE productType;
  DWORD typeMask;
  BYTE condition;
  BOOL expected;
  DWORD error;
};

using VersionTest = ptxtest::MachineTest;

TEST_F(VersionTest, VerifyComparesTheVersionAsOneNumberAndOtherMembersAlone) {
  // Naming major, minor and service pack together compares them as one version, so 10.0 is at
  // least 6.1 even though minor 0 is below 1.
  const DWORD version = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  const VerifyCase cases[] = {
      {"10.0 is at least 6.1", 6, 1, 0, 0, 0, 0, 0, version, VER_GREATER_EQUAL, TRUE, 0},
      {"10.0 is not at least 10.1", 10, 1, 0, 0, 0, 0, 0, version, VER_GREATER_EQUAL, FALSE, ERROR_OLD_WIN_VERSION},
      {"10.0 equals 10.0 sp0", 10, 0, 0, 0, 0, 0, 0, version, VER_EQUAL, TRUE, 0},
      {"minor below 8", 0, 8, 0, 0, 0, 0, 0, VER_MINORVERSION, VER_LESS, TRUE, 0},
      {"minor not below 0", 0, 0, 0, 0, 0, 0, 0, VER_MINORVERSION, VER_LESS, FALSE, ERROR_OLD_WIN_VERSION},
      {"service pack 1 is not there", 0, 0, 0, 0, 1, 0, 0, VER_SERVICEPACKMAJOR, VER_EQUAL, FALSE, ERROR_OLD_WIN_VERSION},
      {"build at least 19041", 0, 0, 19041, 0, 0, 0, 0, VER_BUILDNUMBER, VER_GREATER_EQUAL, TRUE, 0},
      {"build not above itself", 0, 0, 19045, 0, 0, 0, 0, VER_BUILDNUMBER, VER_GREATER, FALSE, ERROR_OLD_WIN_VERSION},
      {"NT platform", 0, 0, 0, 2, 0, 0, 0, VER_PLATFORMID, VER_EQUAL, TRUE, 0},
      {"not the 9x platform", 0, 0, 0, 1, 0, 0, 0, VER_PLATFORMID, VER_EQUAL, FALSE, ERROR_OLD_WIN_VERSION},
      {"workstation", 0, 0, 0, 0, 0, 0, 1, VER_PRODUCT_TYPE, VER_EQUAL, TRUE, 0},
      {"all of one suite", 0, 0, 0, 0, 0, 0x100, 0, VER_SUITENAME, VER_AND, TRUE, 0},
      {"not all of two suites", 0, 0, 0, 0, 0, 0x101, 0, VER_SUITENAME, VER_AND, FALSE, ERROR_OLD_WIN_VERSION},
      {"any of two suites", 0, 0, 0, 0, 0, 0x101, 0, VER_SUITENAME, VER_OR, TRUE, 0},
      {"no member named", 0, 0, 0, 0, 0, 0, 0, 0, VER_EQUAL, FALSE, ERROR_INVALID_PARAMETER},
      {"suite compared for equality", 0, 0, 0, 0, 0, 0x100, 0, VER_SUITENAME, VER_EQUAL, FALSE, ERROR_INVALID_PARAMETER},
      {"number under VER_AND", 0, 0, 0, 2, 0, 0, 0, VER_PLATFORMID, VER_AND, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    info.dwBuildNumber = c.build;
    info.dwPlatformId = c.platform;
    info.wServicePackMajor = c.servicePack;
    info.wSuiteMask = c.suite;
    info.wProductType = c.productType;
    // The same condition is set for every member named in typeMask.
    const DWORDLONG mask = VerSetConditionMask(0, c.typeMask, c.condition);
    // Cleared so a stale error cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&info, c.typeMask, mask), c.expected) << c.name;
    if (!c.expected) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }

  // A member named without a condition is a caller's error.
  OSVERSIONINFOEXW info{};
  // The mask holds a condition only for major, while the type mask also names minor.
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION,
                                  VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

using SystemFacts = ptxtest::MachineTest;

TEST_F(SystemFacts, ProcessesAreNativeSixtyFourBitAndKernel32ExportsTheTest) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32");
  ASSERT_NE(kernel32, nullptr);
  WCHAR name[MAX_PATH];
  // GetModuleFileNameW returns the length copied, which sizes the string.
  EXPECT_EQ(std::u16string(name, GetModuleFileNameW(kernel32, name, MAX_PATH)), u"C:\\Windows\\System32\\kernel32.dll");
  using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
  // FARPROC says nothing of parameters; the cast goes through the neutral function type.
  auto isWow64 =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "IsWow64Process")));
  ASSERT_NE(isWow64, nullptr);

  BOOL wow64 = TRUE;
  EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  // An invented handle value is refused with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x1234), &wow64));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // File-system redirection: nothing to switch in a 64-bit process, found by name too.
  using DisableFn = BOOL (*)(PVOID*);
  using RevertFn = BOOL (*)(PVOID);
  auto disable = reinterpret_cast<DisableFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
  auto revert = reinterpret_cast<RevertFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
  ASSERT_NE(disable, nullptr);
  ASSERT_NE(revert, nullptr);
  // Starts non-null so the test sees disable write null into it.
  PVOID old = reinterpret_cast<PVOID>(0x1);
  EXPECT_TRUE(disable(&old));
  EXPECT_EQ(old, nullptr);
  EXPECT_TRUE(revert(old));
  // A null out-pointer is refused.
  EXPECT_FALSE(disable(nullptr));

  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  ASSERT_GE(native.dwNumberOfProcessors, 1u);
  // The active mask has one bit set per processor.
  EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(native.dwActiveProcessorMask)), native.dwNumberOfProcessors);
}

TEST_F(SystemFacts, TheMachineRecordSetsTheProcessorCount) {
  // Counts are clamped: "0" gives 1, and "200" gives 64, the bits in the active mask.
  const std::pair<const char*, DWORD> cases[] = {{"4", 4}, {"1", 1}, {"0", 1}, {"200", 64}};
  for (const auto& [text, expected] : cases) {
    plat::SetMachineSetting("processors", text);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, expected) << text;
    EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(info.dwActiveProcessorMask)), expected) << text;
  }
}

TEST_F(SystemFacts, ComputerNameIsTheRecordsInUpperCase) {
  plat::SetMachineSetting("computer_name", "build-box");
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  // Four characters cannot hold the name, so the call fails and sets size to 10: nine characters
  // plus the terminator.
  DWORD size = 4;
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(GetComputerNameW(name, &size));
  // On success, size counts the characters without the terminator.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(std::u16string(name), u"BUILD-BOX");
}

}  // namespace
