/*
 * Tests the installer: ReadManifest turns tab-separated manifest lines into Items, and Install
 * places those items on a test machine and registers the ones that ask for it. The Setup fixture
 * joins COM and looks at the results through host file paths, registry values in either view, COM
 * class lookups and service states. Registration order is read back from HKLM
 * "SOFTWARE\Halvex\SetupProbe" "Order", to which the probe library and registering_program.cpp
 * each append their name and arguments. Install reports problems as the strings it returns, so an
 * empty vector means every item succeeded.
 */
#include <ptxsetup/setup.h>
#include <netlistmgr.h>

#include <objbase.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry_dump.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ptxsetup::Item;
using ptxsetup::Place;

// A manifest line is place, Windows file name, register flag (0 or 1) and built file, separated by
// tabs, so "/b/x y.so" keeps its space; each malformed line below makes ReadManifest give nothing
// rather than an empty list.
TEST(SetupManifest, EachLineNamesWhereWhatAndWhetherItRegisters) {
  const struct {
    const char* what;
    std::string text;
    // std::nullopt is the expected result for text that ReadManifest must reject.
    std::optional<std::vector<Item>> items;
  } cases[] = {
      {"nothing", "", std::vector<Item>{}},
      {"each place, blank lines skipped",
       "product\tPTXSvc.dll\t1\t/b/PTXSvc.so\n\nsuite\tHvSvHost.exe\t0\t/b/HvSvHost\nsystem\tFirewallAPI.dll\t0\t/b/x y.so\n",
       std::vector<Item>{{Place::Product, u"PTXSvc.dll", true, "/b/PTXSvc.so"},
                         {Place::Suite, u"HvSvHost.exe", false, "/b/HvSvHost"},
                         {Place::System, u"FirewallAPI.dll", false, "/b/x y.so"}}},
      {"an unknown place", "windows\tX.dll\t0\t/b/X.so\n", std::nullopt},
      {"a register field that is no flag", "product\tX.dll\tyes\t/b/X.so\n", std::nullopt},
      {"no built file", "product\tX.dll\t0\t\n", std::nullopt},
      {"too few fields", "product\tX.dll\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message, since every case shares this one EXPECT_EQ.
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    EXPECT_EQ(ptxsetup::ReadManifest(in), c.items);
  }
}

class Setup : public ptxtest::MachineTest {
 protected:
  // COM is joined multithreaded for each test's length, because the tests create COM objects by
  // ProgID and class id after installing.
  Setup() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Setup() override { CoUninitialize(); }

  // The built manifest named by PTX_SETUP_MANIFEST; a parse failure is reported with the file's
  // path and yields an empty list, which callers then assert on.
  static std::vector<Item> BuildManifest() {
    std::ifstream in(ptxtest::BuildFile(PTX_SETUP_MANIFEST));
    auto items = ptxsetup::ReadManifest(in);
    EXPECT_TRUE(items) << ptxtest::BuildFile(PTX_SETUP_MANIFEST);
    return items.value_or(std::vector<Item>{});
  }
  // Whether the Windows path names an installed file (a library "X.dll" is kept as X.so).
  static bool Installed(std::u16string_view windowsPath) {
    // A Windows path with no host mapping becomes an empty path, which is_regular_file reports as
    // absent.
    auto host = plat::HostPathOf(windowsPath).value_or(std::filesystem::path());
    // Only ".dll" and ".DLL" are matched, so "WEXAAPI.DLL" is looked for as "WEXAAPI.so".
    if (host.extension() == ".dll" || host.extension() == ".DLL") host.replace_extension(".so");
    return std::filesystem::is_regular_file(host);
  }
  // What the registering library and program wrote, in the order they registered.
  static std::u16string RegistrationOrder() {
    // 256 wide characters; RegGetValueW takes the size in bytes, here 512.
    WCHAR order[256] = {};
    DWORD bytes = sizeof(order);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\SetupProbe", u"Order", RRF_RT_REG_SZ, nullptr, order,
                           &bytes),
              ERROR_SUCCESS);
    return order;
  }
  // view is 0, RRF_SUBKEY_WOW6432KEY or RRF_SUBKEY_WOW6464KEY; a missing value gives nothing, so
  // tests can assert that a value is absent in one view.
  static std::optional<std::u16string> Text(const char16_t* path, const char16_t* name, DWORD view) {
    WCHAR text[MAX_PATH] = {};
    DWORD bytes = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ | view, nullptr, text, &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    return text;
  }
  // The status starts zeroed, so a service that cannot be opened reports state 0, which never
  // equals SERVICE_RUNNING.
  static DWORD State(const char16_t* service) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, service, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (handle != nullptr) QueryServiceStatus(handle, &status);
    CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
  }
  // Every key and value of the machine.
  static std::string Registry() {
    // Both hives as text, compared whole before and after a second install.
    return ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, u"") + ptxtest::RegistryDump(HKEY_USERS, u"");
  }
};

TEST_F(Setup, TheBuildsFilesArePlacedWithTheirValuesAndASecondRunChangesNothing) {
  const auto items = BuildManifest();
  ASSERT_FALSE(items.empty());
  // The first install of the whole build manifest must report no failure.
  EXPECT_EQ(ptxsetup::Install(items, {}), std::vector<std::string>{});

  // Files of all three places (product, suite, system), including the data file ptx.dat.
  for (const char16_t* file :
       {u"C:\\Program Files\\Halvex\\PTX\\L10N.dll", u"C:\\Program Files\\Halvex\\PTX\\PortName.dll",
        u"C:\\Program Files\\Halvex\\PTX\\Doroz.dll", u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvSvHost.exe",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\WEXAAPI.DLL",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\hvxfwctl.dll", u"C:\\Windows\\System32\\FirewallAPI.dll",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\MessageBus.dll",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\MessageBusBroker.exe",
        u"C:\\Windows\\System32\\Powrprof.dll", u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvUtil.dll",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvLWAPI.DLL", u"C:\\Windows\\System32\\netprofm.dll",
        u"C:\\Windows\\System32\\wlanapi.dll", u"C:\\Windows\\System32\\netshell.dll",
        u"C:\\Program Files (x86)\\Halvex\\Karvell\\hvpltalt.dll", u"C:\\Program Files\\Halvex\\PTX\\ptx.dat"})
    EXPECT_TRUE(Installed(file)) << plat::Utf16ToUtf8(file);
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\PTX", u"Install Dir", 0), u"C:\\Program Files\\Halvex\\PTX");
  EXPECT_EQ(Text(u"Software\\Halvex\\Karvell", u"szInstallDir64", RRF_SUBKEY_WOW6432KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell");
  // The same value must not appear in the 64-bit view.
  EXPECT_FALSE(Text(u"Software\\Halvex\\Karvell", u"szInstallDir64", RRF_SUBKEY_WOW6464KEY))
      << "the shared folder is recorded in the 32-bit view only";
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\Platform\\HvSvcHost", u"InstallDir", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell\\");
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\WEXAHOST", u"szInstallDir64", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell");
  EXPECT_EQ(Text(u"SOFTWARE\\HALVEX\\TESSEL", u"Install Dir", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell")
      << "where the bus's clients find it";
  EXPECT_EQ(Text(u"SOFTWARE\\HALVEX\\TESSEL\\MessageBus\\Participants", u"AlertManager", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvAlertManager.dll")
      << "the alert manager, which the bus hosts";
  EXPECT_EQ(Text(u"SOFTWARE\\HALVEX\\TESSEL\\MessageBus\\Participants", u"SettingsManager", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvSettingsManager.dll")
      << "the settings manager, which the bus hosts";
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\Platform", u"hvutil64_install_dir", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell");
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\Vesc", u"Install Dir", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell");
  EXPECT_EQ(Text(u"SOFTWARE\\Halvex\\Platform", u"Install Dir", RRF_SUBKEY_WOW6464KEY),
            u"C:\\Program Files (x86)\\Halvex\\Karvell")
      << "where the platform's alert library lies";
  // Classes registered by the install must now resolve through COM.
  CLSID policy{};
  EXPECT_EQ(CLSIDFromProgID(u"HNetCfg.FwPolicy2", &policy), S_OK);
  IUnknown* networkList = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&networkList)),
            S_OK);
  if (networkList != nullptr) networkList->Release();
  // Each of these services must be running after the install.
  for (const char16_t* service : {u"RpcSs", u"MpsSvc", u"HvxFire"})
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING)) << plat::Utf16ToUtf8(service);

  // A second install must leave both hives unchanged and the files in place.
  const std::string first = Registry();
  EXPECT_EQ(ptxsetup::Install(items, {}), std::vector<std::string>{});
  EXPECT_EQ(Registry(), first);
  EXPECT_TRUE(Installed(u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvSvHost.exe"));
}

// The switch is recorded beside the module service host's library, so that item alone
// is installed (a whole product's registrations twice would take most of a minute).
TEST_F(Setup, TheModuleServiceHostIsSwitchedOnByTheOption) {
  auto items = BuildManifest();
  // Keeps only the library beside which the switch is recorded.
  std::erase_if(items, [](const Item& item) { return item.name != u"WEXAAPI.DLL"; });
  ASSERT_EQ(items.size(), 1u);
  // Starts at 7, so a value never read cannot pass as 0 or 1.
  DWORD enable = 7;
  // RegGetValueW writes the size read back into bytes; a DWORD leaves it at 4, so the next round
  // can reuse it.
  DWORD bytes = sizeof(enable);
  // true first and then false, so the second install must overwrite 1 with 0.
  for (const bool wexa : {true, false}) {
    EXPECT_EQ(ptxsetup::Install(items, {.wexaHost = wexa}), std::vector<std::string>{});
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", u"Enable",
                           RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &enable, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(enable, wexa ? 1u : 0u);
  }
}

TEST_F(Setup, DeliverablesRegisterOnceEveryFileIsInPlaceThePluginLast) {
  const std::vector<Item> items = {
      {Place::Product, u"PTXSvc.dll", true, ptxtest::BuildFile(PTX_SETUP_PROBE)},
      {Place::Product, u"PtxEvt.dll", true, ptxtest::BuildFile(PTX_SETUP_PROBE)},
      {Place::Product, u"Quiet.dll", false, ptxtest::BuildFile(PTX_SETUP_PROBE)},
      {Place::Product, u"Missing.dll", false, "/nonexistent/Missing.so"},
      {Place::Product, u"PtxApi.dll", true, ptxtest::BuildFile(PTX_SETUP_PROBE)},
  };
  // Only the item whose built file does not exist fails, and the rest still install.
  const auto failures = ptxsetup::Install(items, {});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("/nonexistent/Missing.so"), std::string::npos) << failures[0];
  // Only items with the register flag appear; PTXSvc.dll, listed first, must register after the
  // other two.
  EXPECT_EQ(RegistrationOrder(), u"PtxEvt.dll;PtxApi.dll;PTXSvc.dll;");
  EXPECT_TRUE(Installed(u"C:\\Program Files\\Halvex\\PTX\\Quiet.dll"));
}


// A program registers itself when run with "-RegServer", in the order of the items; one
// that fails or never ends (it is then ended) is reported. The limit leaves a sanitized
// program's start on a loaded machine its time (a second did not always do).
TEST_F(Setup, ProgramsAreRunWithRegServerAndTheirFailuresReported) {
  // One built program serves as every ".exe" item; its file name selects its behavior
  // (registering_program.cpp).
  const auto program = ptxtest::BuildFile(PTX_SETUP_REGISTERING_PROGRAM);
  const std::vector<Item> items = {
      {Place::Product, u"PtxEvt.dll", true, ptxtest::BuildFile(PTX_SETUP_PROBE)},
      {Place::Product, u"Alerts.exe", true, program},
      {Place::Product, u"Fails.exe", true, program},
      {Place::Suite, u"Hangs.exe", true, program},
      {Place::Product, u"Quiet.exe", false, program},
  };
  const auto started = std::chrono::steady_clock::now();
  // Hangs.exe sleeps for 120 s, so it must be ended once the 5 s limit passes.
  const auto failures = ptxsetup::Install(items, {.programRegistrationLimit = std::chrono::seconds(5)});
  // 20 s is far below Hangs.exe's 120 s, showing that Install stops waiting at the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(failures.size(), 2u);
  // Failures come in item order and name the Windows path with the "-RegServer" argument.
  EXPECT_EQ(failures[0], "C:\\Program Files\\Halvex\\PTX\\Fails.exe -RegServer ended with exit code 5");
  EXPECT_EQ(failures[1], "C:\\Program Files (x86)\\Halvex\\Karvell\\Hangs.exe -RegServer did not end within 5 s");
  // Each program appends "-RegServer" after its own name, while the library does not; Quiet.exe is
  // missing because it does not register.
  EXPECT_EQ(RegistrationOrder(), u"PtxEvt.dll;Alerts.exe -RegServer;Fails.exe -RegServer;Hangs.exe -RegServer;");
  // Hangs.exe writes its process id before sleeping.
  std::ifstream pidFile(plat::MachineRoot() / "Hangs.pid");
  pid_t hung = 0;
  ASSERT_TRUE(pidFile >> hung);
  // No /proc entry left means the process was both ended and waited for.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(hung))) << "ended and reaped";
}

}  // namespace
