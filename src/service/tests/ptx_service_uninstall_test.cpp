/*
 * Exercises CPTXServiceInstaller::UninstallService on a simulated Windows machine that has a
 * firewall. The fixture starts the service's dependencies, installs the service and sets the
 * product's "Installed" number, so each test begins with an installed product. Most tests run an
 * EngineStandIn inside a plat::ServiceHost registered under kPtxServiceName, start it, and call
 * UninstallService. They then check what the engine saw, whether the control manager still knows
 * the service, and what is left in the registry. A null argument means a full uninstallation that
 * removes the product's key, while a PTX_SERVICE_RUN_STATE pointer means a move to another host
 * that keeps the key.
 */
#include "service/ptx_service_install.h"

#include "control_manager_service.h"

#include "firecore/os_firewall.h"
#include "firecore/tests/windows_firewall_fixture.h"
#include <ptxtest/build_file.h>
#include <ptxtest/registry_dump.h>
#include "service/ptx_service_registry.h"
#include "shared/registry/ptx_registry.h"
#include "shared/util/wexa_host.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/install_library.h>
#include <ptxtest/services.h>
#include <win32/services/service_host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace servicetest {
namespace {

using namespace std::chrono_literals;

constexpr char16_t kUninstallSafeBootKey[] = u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\HvPTXSvc";
constexpr char16_t kGroupKey[] = u"SOFTWARE\\Halvex\\Platform\\HvSvcHost\\HvCoreSvc";
constexpr char16_t kBehaviourBlockingKey[] = u"SOFTWARE\\Halvex\\Karvell\\QvCore\\On Access Scanner\\BehaviourBlocking";

class ServiceUninstallation : public ptxtest::WindowsFirewallMachine {
 protected:
  ServiceUninstallation() {
    SetOsVersion(1000);
    // What the service depends on runs already.
    for (const char16_t* dependency : {u"RpcSs", u"HvxFire", u"MpsSvc"}) {
      ptxtest::InstallService(dependency);
      ptxtest::SetServiceState(dependency, SERVICE_RUNNING);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_EQ(CPTXServiceInstaller::InstallService(), S_OK);
    // Tests that compare this number after uninstalling depend on it being set here, because a
    // full uninstallation removes the key and a move keeps it.
    SetProductNumber(u"Installed", 1);
  }

  // Asks only for SERVICE_QUERY_STATUS, which is enough to test existence. The return value, and
  // with it GetLastError, is computed before the handles' destructors run, so closing them cannot
  // overwrite the error read.
  static DWORD OpenError() {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ServiceHandle service(OpenServiceW(manager.get(), kPtxServiceName, SERVICE_QUERY_STATUS));
    return service ? ERROR_SUCCESS : GetLastError();
  }
  // Reads the host group key through the 64-bit registry view.
  static std::string HostRegistration() { return ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kGroupKey, KEY_WOW64_64KEY); }

  // Waits (30 s at most) until the service is gone.
  static bool Gone() {
    // Uses the real steady clock and polls every millisecond. It returns false only when the 30 s
    // deadline has passed while the service still opens or fails with some other error.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (OpenError() != ERROR_SERVICE_DOES_NOT_EXIST) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(ServiceUninstallation, AFullUninstallationTellsTheEngineBeforeItStopsTheService) {
  EngineStandIn engine;
  // The host runs engine.Run whenever the control manager starts the service, and it stays
  // registered until the end of the test.
  const plat::ServiceHost host(kPtxServiceName, [&engine](DWORD, LPWSTR*) { engine.Run(); });
  ASSERT_TRUE(StartPtxServiceRunning()) << GetLastError();

  EXPECT_EQ(CPTXServiceInstaller::UninstallService(nullptr), S_OK);
  EXPECT_EQ(engine.stopRequests, 1);
  EXPECT_EQ(engine.stateResult, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(engine.stateRead, 9u) << "the engine finds the product being uninstalled while it stops";
  EXPECT_EQ(OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_FALSE(ProductNumber(u"Installed")) << "the product's key is gone";
  // An empty dump means the SafeBoot network entry for the service has been removed.
  EXPECT_EQ(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kUninstallSafeBootKey), "");
  // The host group keeps a value for the service, with empty string data, instead of losing the
  // value.
  EXPECT_EQ(HostRegistration(), "SOFTWARE\\Halvex\\Platform\\HvSvcHost\\HvCoreSvc\n  HvPTXSvc: SZ \n");
}

TEST_F(ServiceUninstallation, AServiceThatNeverStopsIsDeletedAfterThirtySeconds) {
  EngineStandIn engine;
  // The engine ignores stop requests, so the uninstaller can only stop waiting through its own
  // time limit.
  engine.stopsWhenAsked = false;
  const plat::ServiceHost host(kPtxServiceName, [&engine](DWORD, LPWSTR*) { engine.Run(); });
  ASSERT_TRUE(StartPtxServiceRunning()) << GetLastError();
  const ULONGLONG start = GetTickCount64();
  {
    // The pump advances the fake clock in 100 ms steps, and only while the uninstall call runs.
    // With 300 polls that makes the 30000 ms checked below.
    const ptxtest::ClockPump pump(clock(), 100ms);
    EXPECT_EQ(CPTXServiceInstaller::UninstallService(nullptr), S_OK);
  }
  EXPECT_GE(GetTickCount64() - start, 30000u) << "300 polls 100 ms apart";
  EXPECT_EQ(engine.stateRead, 9u);
  // The service was deleted while it still ran, so the control manager refuses to start it and
  // reports that it is marked for delete.
  EXPECT_FALSE(StartPtxService());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE)) << "still running, marked";
  // Lets engine.Run return, so the service stops and the pending deletion completes.
  SetEvent(engine.done.get());
  EXPECT_TRUE(Gone()) << "gone once it has stopped";
}

TEST_F(ServiceUninstallation, AMoveToTheOtherHostSaysWhetherTheServiceWasRunning) {
  const struct {
    const char* what;
    bool running;
    DWORD wasRunning;
  } cases[] = {
      {"running", true, 1},
      {"stopped", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's installation serves the first case. After that, each case's uninstallation has
    // deleted the service, so it is installed again here.
    if (OpenError() != ERROR_SUCCESS) {
      ASSERT_EQ(CPTXServiceInstaller::InstallService(), S_OK);
    }
    EngineStandIn engine;
    const plat::ServiceHost host(kPtxServiceName, [&engine](DWORD, LPWSTR*) { engine.Run(); });
    if (c.running) {
      ASSERT_TRUE(StartPtxServiceRunning()) << GetLastError();
    }
    PTX_SERVICE_RUN_STATE state{7};
    // Because a state pointer is passed, this is a move and not a full uninstallation. The engine
    // is asked to stop, but it finds no uninstallation recorded (ERROR_FILE_NOT_FOUND), and the
    // "Installed" number survives.
    EXPECT_EQ(CPTXServiceInstaller::UninstallService(&state), S_OK);
    EXPECT_EQ(state.dwWasRunning, c.wasRunning);
    EXPECT_EQ(engine.stopRequests, c.running ? 1 : 0);
    if (c.running) {
      EXPECT_EQ(engine.stateResult, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no uninstallation to tell of";
    }
    EXPECT_EQ(OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(ProductNumber(u"Installed"), 1u) << "the product stays";
    // Lets the engine's Run end before this case's host is destroyed and the next case builds its
    // own.
    SetEvent(engine.done.get());
  }
}

TEST_F(ServiceUninstallation, AStoppedServiceMovedToTheModuleHostIsCreatedThereAndNotStarted) {
  // LoadWexaApi below finds the library through the szInstallDir64 value under WEXAHOST, so both
  // the library and that value are set up first.
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_LIBRARY), u"C:\\Program Files\\Halvex\\Wexa", u"WEXAAPI.DLL");
  ptxtest::UniqueKey wexa;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, wexa.put(), nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = u"C:\\Program Files\\Halvex\\Wexa";
  // The byte count includes the terminating null: 28 characters give (28 + 1) * 2 = 58 bytes.
  ASSERT_EQ(RegSetValueExW(wexa.get(), u"szInstallDir64", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * 2)),
            ERROR_SUCCESS);

  PTX_SERVICE_RUN_STATE state{1};
  EXPECT_EQ(CPTXServiceInstaller::UninstallService(&state), S_OK);
  // The service never ran in this test, so the recorded dwWasRunning is zero, and the module host
  // creates the service without starting it.
  EXPECT_EQ(CreatePTXWexaService(state.dwWasRunning), ERROR_SUCCESS);
  EXPECT_EQ(OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CServiceManagerDll host;
  ASSERT_EQ(LoadWexaApi(host), 0u);
  DWORD hostState = 0;
  EXPECT_EQ(host.Manager()->QueryServiceState(kPtxServiceName, &hostState), ERROR_SUCCESS);
  EXPECT_EQ(hostState, static_cast<DWORD>(SERVICE_STOPPED));
  DWORD complete = 0;
  DWORD size = sizeof(complete);
  // Moving the service must not write FreshInstallComplete.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", u"FreshInstallComplete",
                         RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &complete, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(ServiceUninstallation, TheOperatingSystemsFirewallGetsBackTheStateRecordedAtInstallation) {
  const struct {
    const char* what;
    DWORD version;
    std::optional<DWORD> recorded;  // "SP2FW"
    bool onBefore;
    bool onAfter;
  } cases[] = {
      {"Windows XP, recorded off", 501, 0, true, false},
      {"Windows XP, recorded on", 501, 1, false, true},
      {"Windows Vista, nothing recorded: on", 600, std::nullopt, false, true},
      {"Windows 7: left as it is", 601, 0, true, true},
  };
  // COM stays initialised for the whole loop, because the firewall state is read and set through
  // the operating system's firewall interface.
  const CInitCom com;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetOsVersion(c.version);
    SetAllProfiles(c.onBefore);
    // Set again in each case, because the previous case's full uninstallation removed the
    // product's key.
    SetProductNumber(u"Installed", 1);
    if (c.recorded) SetProductNumber(u"SP2FW", *c.recorded);
    ptxtest::UniqueKey blocking;
    // The key is given disableBOP4HIPS = 1. After uninstalling, the dump must show the key with
    // only its header line, so the value is removed but the key stays.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              blocking.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(blocking.get(), u"disableBOP4HIPS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(CPTXServiceInstaller::UninstallService(nullptr), S_OK);
    EXPECT_EQ(IsWindowsFirewallEnabled(), c.onAfter);
    // SP2FW is removed in every case, including the Windows 7 case whose firewall is left
    // unchanged.
    EXPECT_FALSE(ProductNumber(u"SP2FW"));
    EXPECT_EQ(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey),
              "SOFTWARE\\Halvex\\Karvell\\QvCore\\On Access Scanner\\BehaviourBlocking\n");
  }
}

}  // namespace
}  // namespace servicetest
