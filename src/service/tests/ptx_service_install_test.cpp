/*
 * Runs the service installer and the module-host record helpers against the test machine and
 * checks what they leave behind in registry dumps and captured log lines. InstallService writes
 * three places, the service's key under the control manager, a safe-boot network entry and the
 * host's group registration, and Golden builds the expected dump of all three from the parts that
 * vary with the OS version and the localisation library. The ServiceInstallation tests cover a
 * fresh install, rewriting an existing service, finding the host program, ten failed tries and a
 * refused host key. WexaInstallation adds a probe library that records the record and calls it
 * receives, so CreatePTXWexaService and DeletePTXWexaService can be checked field by field.
 */
#include "service/ptx_service_install.h"

#include "libs/wexa_record_probe.h"
#include "refused_host_key.h"
#include <ptxtest/build_file.h>
#include <ptxtest/registry_dump.h>
#include "service/ptx_service_registry.h"
#include "shared/os/localized_string.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace servicetest {
namespace {

using namespace std::chrono_literals;

// The service's key under the control manager; a nonempty dump of it is how the tests see the
// service as installed.
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\HvPTXSvc";
// The safe-boot network entry; it stays absent when the service itself could not be created or
// opened.
constexpr char16_t kSafeBootKey[] = u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\HvPTXSvc";
// The host's key, always dumped and written in the 64-bit registry view.
constexpr char16_t kHostKey[] = u"SOFTWARE\\Halvex\\Platform\\HvSvcHost";

// The binary value compared verbatim, in the form the registry dump prints it.
constexpr char kFailureActions[] =
    "HEX(3) 80510100000000000000000003000000140000000100000060EA00000100000060EA00000000000000000000";
// The expected ImagePath: the host program in its default folder, which GetHvHostSvcPath falls
// back to when no install folder is recorded, quoted and followed by the group argument.
constexpr char kHostPath[] = R"("C:\Program Files\Common Files\Halvex\Platform\HvSvcHost\HvSvHost.exe" /HvCoreSvc)";

// The delayed part is either empty or a whole line with its own indent and newline, and
// dependencies are joined by "|" as the dump prints a MULTI_SZ. The fixed values are well-known
// service constants: Type 32 is a shared-process service, Start 2 is automatic start and
// ErrorControl 1 is normal. The host's group subkey maps the service name to a class id.
std::string Golden(const std::string& delayed, const std::string& dependencies, const std::string& description,
                   const std::string& displayName) {
  return std::string(R"(SYSTEM\CurrentControlSet\Services\HvPTXSvc)") + "\n" + delayed +
         "  DependOnService: MULTI_SZ " + dependencies + "\n  Description: SZ " + description +
         "\n  DisplayName: SZ " + displayName + "\n  ErrorControl: DWORD 1\n  FailureActions: " + kFailureActions +
         "\n  ImagePath: EXPAND_SZ " + kHostPath +
         "\n  ObjectName: SZ LocalSystem\n  Start: DWORD 2\n  Type: DWORD 32\n" +
         R"(SYSTEM\CurrentControlSet\Control\SafeBoot\Network\HvPTXSvc)" + "\n  (default): SZ Service\n" +
         R"(SOFTWARE\Halvex\Platform\HvSvcHost)" + "\n" + R"(SOFTWARE\Halvex\Platform\HvSvcHost\HvCoreSvc)" +
         "\n  HvPTXSvc: SZ {4E112792-FF8F-4F97-818B-2D7B9492F897}\n";
}

// The description expected when the localisation library is installed.
const std::string kLocalisedDescription =
    "Protects your computer from intrusion and lets you manage the programs you trust.";
// The description expected from the installer's built-in texts.
const std::string kBuiltInDescription =
    "Helps protect your computer from intrusion and let's you manage your computer's trusted programs.";

class ServiceInstallation : public ptxtest::MachineTest {
 protected:
  // Reset both before and after each test so that no test sees texts loaded by another test.
  ServiceInstallation() { ResetLocalizedStringsForTesting(); }
  ~ServiceInstallation() override { ResetLocalizedStringsForTesting(); }

  // The version is major times 100 plus minor: 601 becomes "6" and "1", and 1000 becomes "10" and
  // "0".
  static void SetOsVersion(DWORD version) {
    plat::SetMachineSetting("os.major", std::to_string(version / 100));
    plat::SetMachineSetting("os.minor", std::to_string(version % 100));
  }
  // Copies the localisation library into the product folder so that the installer's description
  // and display name come from it.
  static void InstallLocalisation() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), u"C:\\Program Files\\Halvex\\PTX", u"L10N.dll");
  }
  // What the installation wrote.
  static std::string Installed() {
    // Concatenated in the same order as Golden builds them: service, safe boot, host.
    return ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kServiceKey) + ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kSafeBootKey) +
           ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kHostKey, KEY_WOW64_64KEY);
  }
  // The captured messages logged under the given function name, in the order they were logged.
  std::vector<std::string> Messages(std::u16string_view function) const {
    std::vector<std::string> messages;
    for (const auto& line : log_.LinesOf(function)) messages.push_back(line.message);
    return messages;
  }
  // Creates the key under HKEY_LOCAL_MACHINE in the 64-bit view if it is absent; the byte count
  // (size + 1) * 2 includes the terminating null.
  static void SetText(const char16_t* path, const char16_t* name, std::u16string_view text) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const std::u16string value(text);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  ptxtest::LogCapture log_;
};

// XP (501) gets no DelayedAutostart value; Vista and later get it set to 0; 601 and later also
// depend on MpsSvc; the localisation library changes the description and the display name.
TEST_F(ServiceInstallation, TheServiceIsConfiguredForItsWindowsVersion) {
  const struct {
    const char* what;
    DWORD version;
    bool localisation;
    std::string golden;
  } cases[] = {
      {"Windows Vista with the built-in texts", 600, false,
       Golden("  DelayedAutostart: DWORD 0\n", "RpcSs|HvxFire", kBuiltInDescription, "Halvex PTX")},
      {"Windows XP: no delayed start to switch off", 501, false,
       Golden("", "RpcSs|HvxFire", kBuiltInDescription, "Halvex PTX")},
      {"Windows 7: the first with the Windows Firewall service to depend on", 601, false,
       Golden("  DelayedAutostart: DWORD 0\n", "RpcSs|HvxFire|MpsSvc", kBuiltInDescription, "Halvex PTX")},
      {"Windows 10 with the localisation library", 1000, true,
       Golden("  DelayedAutostart: DWORD 0\n", "RpcSs|HvxFire|MpsSvc", kLocalisedDescription,
              "Halvex Personal Firewall")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Each case starts with no installed service and no safe-boot key, so the golden dump shows
      // only what this run wrote.
      const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
      const ServiceHandle installed(OpenServiceW(manager.get(), u"HvPTXSvc", SERVICE_ALL_ACCESS));
      if (installed) DeleteService(installed.get());
    }
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, kSafeBootKey);
    // Drops the texts loaded in earlier cases, so the one case that installs the localisation
    // library is the only one that sees it.
    ResetLocalizedStringsForTesting();
    SetOsVersion(c.version);
    if (c.localisation) InstallLocalisation();
    EXPECT_EQ(CPTXServiceInstaller::InstallService(), S_OK);
    EXPECT_EQ(Installed(), c.golden);
  }
}

// An existing service with other settings makes CreateService fail with 1073 (service exists), and
// the installer then rewrites every setting to the golden values. A second run gives the same
// dump, so each message appears exactly twice.
TEST_F(ServiceInstallation, AnInstalledServiceIsBroughtUpToDate) {
  SetOsVersion(1000);
  InstallLocalisation();
  {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // The old service's handles close at the end of the block, before the installer runs.
    const ServiceHandle old(CreateServiceW(manager.get(), u"HvPTXSvc", u"Old firewall", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                           u"C:\\old\\svc.exe", nullptr, nullptr, u"OldDependency\0", nullptr,
                                           nullptr));
    ASSERT_TRUE(old);
  }
  const std::string golden = Golden("  DelayedAutostart: DWORD 0\n", "RpcSs|HvxFire|MpsSvc", kLocalisedDescription,
                                    "Halvex Personal Firewall");
  EXPECT_EQ(CPTXServiceInstaller::InstallService(), S_OK);
  EXPECT_EQ(Installed(), golden);
  EXPECT_EQ(CPTXServiceInstaller::InstallService(), S_OK) << "a second run";
  EXPECT_EQ(Installed(), golden);
  const auto messages = Messages(u"CPTXModule::InstallService");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "CreateService failed with error 1073"), 2);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Service HvPTXSvc installed successfuly into SCM"), 2);
}

// GetHvHostSvcPath reads InstallDir from the host's key and accepts it with a trailing backslash
// or in quotes. It fills the path even when it returns FALSE. A missing value gives the default
// folder and logs win32 = 2.
TEST_F(ServiceInstallation, TheHostProgramIsFoundWhereTheHostSaysOrInItsDefaultFolder) {
  const std::u16string karvell = u"C:\\Program Files\\Halvex\\Karvell";
  const struct {
    const char* what;
    std::optional<std::u16string> installDir;
    bool programThere;
    const char16_t* path;
    BOOL found;
  } cases[] = {
      {"nothing recorded", std::nullopt, false,
       u"C:\\Program Files\\Common Files\\Halvex\\Platform\\HvSvcHost\\HvSvHost.exe", FALSE},
      {"the folder with its backslash", karvell + u"\\", true, u"C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe",
       TRUE},
      {"the folder quoted, without its backslash", u"\"" + karvell + u"\"", true,
       u"C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe", TRUE},
      {"a folder without the program", karvell, false, u"C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe", FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the host key and without the program file.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHostKey);
    DeleteFileW(u"C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe");
    if (c.installDir) SetText(kHostKey, u"InstallDir", *c.installDir);
    // Only the file's existence is checked, so any built file copied under the program's name
    // makes the path count as found.
    if (c.programThere) ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), karvell, u"HvSvHost.exe");
    WCHAR path[MAX_PATH];
    EXPECT_EQ(CPTXServiceInstaller::GetHvHostSvcPath(path), c.found);
    EXPECT_EQ(std::u16string(path), c.path);
  }
  const auto messages = Messages(u"CPTXModule::GetHvHostSvcPath");
  // The first message comes from the first case, which has no install folder recorded.
  EXPECT_EQ(messages.front(),
            "Failed to read install dir of HvSvcHost from SOFTWARE\\Halvex\\Platform\\HvSvcHost, win32 = 2");
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "PathFileExists reported path doesn't exist: C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe"),
            1);
}

// A plain registry key under the service's name makes CreateService fail with 1073 and OpenService
// fail with 1060 on each of ten tries. The result is 1060 as an HRESULT, and no safe-boot entry is
// written.
TEST_F(ServiceInstallation, AServiceThatCanBeNeitherCreatedNorOpenedFailsAfterTenTries) {
  // A key of that name that is no service: creating it finds it, opening it does not.
  ptxtest::UniqueKey junk;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, junk.put(),
                            nullptr),
            ERROR_SUCCESS);
  const ULONGLONG start = GetTickCount64();
  HRESULT hr = S_OK;
  {
    // The pump keeps moving the test clock in 50 ms steps while InstallService runs, so the pauses
    // between tries can end.
    const ptxtest::ClockPump pump(clock(), 50ms);
    hr = CPTXServiceInstaller::InstallService();
  }
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_GE(GetTickCount64() - start, 2000u) << "ten pauses of 200 ms";
  const auto messages = Messages(u"CPTXModule::InstallService");
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string line = "Failed to install service at try " + std::to_string(attempt);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
  }
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "CreateService failed with error 1073"), 10);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Failed to create service: 1060"), 10);
  EXPECT_EQ(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kSafeBootKey), "");
}

// The service key is written first, then the host registration fails with error 5. The whole call
// fails even though the service exists.
TEST_F(ServiceInstallation, ARegistrationTheHostCannotReadFailsTheInstallation) {
  RefuseHostGroupKey();  // the host's group key takes no values from anyone

  EXPECT_EQ(CPTXServiceInstaller::InstallService(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  const auto messages = Messages(u"CPTXModule::InstallService");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Failed to set registry to register into hvsvchost: 5"), 1);
  EXPECT_NE(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kServiceKey), "") << "the service itself is installed";
}

// Installs the recording probe under the host library's name in its folder and records that folder
// in szInstallDir64. It then loads the probe to read the counters it keeps.
class WexaInstallation : public ServiceInstallation {
 protected:
  WexaInstallation() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_RECORD_PROBE), u"C:\\Program Files\\Halvex\\Wexa",
                            u"WEXAAPI.DLL");
    SetText(u"SOFTWARE\\Halvex\\WEXAHOST", u"szInstallDir64", u"C:\\Program Files\\Halvex\\Wexa");
    probe_.reset(LoadLibraryW(u"C:\\Program Files\\Halvex\\Wexa\\WEXAAPI.DLL"));
    const auto get = reinterpret_cast<WexaProbeCallsFn>(GetProcAddress(probe_.get(), "WexaProbeGetCalls"));
    EXPECT_NE(get, nullptr);
    // Falls back to the zeroed none_ when the export is missing, so the tests fail on their
    // expectations instead of reading through a null pointer.
    calls_ = get != nullptr ? get() : &none_;
  }
  // Returns nullopt when the value is absent or is not a DWORD.
  static std::optional<DWORD> FreshInstallComplete() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", u"FreshInstallComplete",
                     RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }

  ptxtest::UniqueLibrary probe_;
  WexaProbeCalls none_{};
  const WexaProbeCalls* calls_;
};

// The record is 80 bytes: byte 0 holds the size 80, bytes 28 and 44 hold fixed values, and the
// four 8-byte fields at 4, 12, 20 and 48 must be nonzero. Every other byte must be zero. The field
// contents are copied into expected, so only that they are nonzero is checked. The module recorded
// is the test's own executable.
TEST_F(WexaInstallation, TheServiceRecordHoldsItsFieldsByteByByte) {
  ASSERT_EQ(CreatePTXWexaService(FALSE), 0);
  ASSERT_EQ(calls_->creates, 1);
  const BYTE* const record = calls_->record;
  std::array<BYTE, 80> expected{};
  expected[0] = 80;
  expected[28] = 11;
  expected[44] = 1;
  for (const std::size_t pointer : {4u, 12u, 20u, 48u}) {
    std::copy_n(record + pointer, 8, expected.begin() + pointer);
    EXPECT_TRUE(std::any_of(record + pointer, record + pointer + 8, [](BYTE b) { return b != 0; })) << pointer;
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record)) << "every other byte as fixed";
  EXPECT_EQ(std::u16string(calls_->name), u"HvPTXSvc");
  EXPECT_EQ(std::u16string(calls_->group), u"WEXACOM");
  EXPECT_EQ(std::u16string(calls_->serviceClass), u"{DB4FBF4C-8F23-4FD5-97CB-84020AE74965}");
  WCHAR own[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(calls_->module), own) << "the module that holds the installation";
}

// FALSE creates the service and releases the object without starting it or writing
// FreshInstallComplete. TRUE also starts it by name with a 5000 timeout and sets
// FreshInstallComplete to 1. Each of the three calls ends with one release.
TEST_F(WexaInstallation, OnlyAStartRecordsAFreshInstallation) {
  EXPECT_EQ(CreatePTXWexaService(FALSE), 0);
  EXPECT_EQ(calls_->starts, 0);
  EXPECT_FALSE(FreshInstallComplete());
  EXPECT_EQ(calls_->releases, 1);

  EXPECT_EQ(CreatePTXWexaService(TRUE), 0);
  EXPECT_EQ(calls_->creates, 2);
  EXPECT_EQ(calls_->starts, 1);
  EXPECT_EQ(std::u16string(calls_->calledName), u"HvPTXSvc");
  EXPECT_EQ(calls_->timeout, 5000u);
  EXPECT_EQ(FreshInstallComplete(), 1u);

  EXPECT_EQ(DeletePTXWexaService(), 0);
  EXPECT_EQ(calls_->deletes, 1);
  EXPECT_EQ(std::u16string(calls_->calledName), u"HvPTXSvc");
  EXPECT_EQ(calls_->timeout, 5000u);
  EXPECT_EQ(calls_->releases, 3);
}

// Without the probe library both calls return 2 (file not found) and each logs its CreateObject
// failure once.
TEST_F(ServiceInstallation, WithoutTheHostsLibraryNothingIsCreated) {
  EXPECT_EQ(CreatePTXWexaService(TRUE), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeletePTXWexaService(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Messages(u"CreatePTXWexaService"), std::vector<std::string>{"Failed to call sm.CreateObject: lRet = 2"});
  EXPECT_EQ(Messages(u"DeletePTXWexaService"), std::vector<std::string>{"Failed to call sm.CreateObject: lRet = 2"});
}

}  // namespace
}  // namespace servicetest
