/*
 * Tests the two hosts of a hosted test service. hvsvchost::Host is a shared-process host that the
 * control manager starts through HvSvHost.exe; it serves a service only when the core group key
 * names the service's class. CServiceManagerDll is the WEXA module host, loaded through
 * LoadWexaApi; it keeps its own service records, which are created from a Record. The fixture's
 * Gates hold the test service in its start- and stop-pending states until a test opens them, so
 * the pending states can be observed. Eventually polls a state getter until it returns the
 * expected state.
 */
#include "hosted_service_fixture.h"
#include "shared/util/wexa_host.h"

#include <ptxtest/patience.h>
#include <win32/services/service_handle.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace servicetest {
namespace {

constexpr char16_t kHostCommandLine[] = u"\"C:\\Program Files\\Halvex\\Karvell\\HvSvHost.exe\" /HvCoreSvc";

// The host for a scope; its services are asked to stop before it waits for them.
class ScopedHost {
 public:
  ScopedHost() = default;
  // Copying is deleted so that each host is stopped exactly once, by its own destructor.
  ~ScopedHost() { host_.StopServices(); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;
  hvsvchost::Host* operator->() { return &host_; }

 private:
  // Every ScopedHost serves only the core group, the group that NameInGroup writes into.
  hvsvchost::Host host_{hvsvchost::kCoreGroup};
};

class SharedServiceHost : public HostedServiceTest {
 protected:
  using ServiceHandle = plat::ServiceHandle;

  // A service of the control manager run by the host's program.
  static void InstallHostedService(const char16_t* name, DWORD startType) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    // The service is created as a shared-process service with no dependencies and no account name,
    // so it runs under LocalSystem.
    const ServiceHandle service(CreateServiceW(manager.get(), name, nullptr, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_SHARE_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                               kHostCommandLine, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << GetLastError();
  }
  // The host's value naming the service's subsystem class.
  static void NameInGroup(const char16_t* name, const char16_t* classText) {
    ptxtest::UniqueKey key;
    // The group key is kHostKey\kCoreGroup. Its value name is the service name and its data is the
    // class text.
    const std::u16string group = std::u16string(hvsvchost::kHostKey) + u"\\" + hvsvchost::kCoreGroup;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, group.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string text(classText);
    // The byte count includes the terminating null character.
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  static SERVICE_STATUS Status(const char16_t* name) {
    // When the service cannot be opened, the status stays zeroed, so dwCurrentState is 0, which is
    // none of the SERVICE_* states.
    SERVICE_STATUS status{};
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
    if (service) QueryServiceStatus(service.get(), &status);
    return status;
  }
  static ServiceHandle Open(const char16_t* name) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    return ServiceHandle(OpenServiceW(manager.get(), name, SERVICE_ALL_ACCESS));
  }
};

TEST_F(SharedServiceHost, AServiceReportsStartPendingRunningThenStopPendingStopped) {
  InstallHostedService(kHostedName, SERVICE_DEMAND_START);
  NameInGroup(kHostedName, kTestServiceClass);
  const auto state = [] { return Status(kHostedName).dwCurrentState; };
  {
    const ScopedHost host;
    // While the gates are closed, the module stays start-pending after the start and stop-pending
    // after the stop request.
    const Gates gates(setGates_);
    const ServiceHandle service = Open(kHostedName);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_START_PENDING));
    gates.OpenRunning();
    ASSERT_TRUE(Eventually(state, SERVICE_RUNNING));
    EXPECT_EQ(Status(kHostedName).dwControlsAccepted, 0x85u);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // ControlService reports the status at the moment of the request, which is still stop-pending
    // because the stopped gate is closed.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    gates.OpenStopped();
    ASSERT_TRUE(Eventually(state, SERVICE_STOPPED));
    EXPECT_EQ(Status(kHostedName).dwWin32ExitCode, 0u);
  }  // the host waits for its runs to end
  // The module runs again after a run.
  const ScopedHost host;
  const ServiceHandle service = Open(kHostedName);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(Eventually(state, SERVICE_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(Eventually(state, SERVICE_STOPPED));
}

TEST_F(SharedServiceHost, TheHostKeepsTheExitCodeARunEndedWith) {
  InstallHostedService(kHostedName, SERVICE_DEMAND_START);
  NameInGroup(kHostedName, kTestServiceClass);
  ScopedHost host;
  // The host has no exit code for a service until one of its runs has ended.
  EXPECT_EQ(host->LastExitCode(kHostedName), std::nullopt);
  const ServiceHandle service = Open(kHostedName);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(Eventually([] { return Status(kHostedName).dwCurrentState; }, SERVICE_RUNNING));
  EXPECT_EQ(host->LastExitCode(kHostedName), std::nullopt) << "still running";
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(ptxtest::Eventually([&] { return host->LastExitCode(kHostedName).has_value(); }));
  // The host keeps the exit code the test module ends its run with.
  EXPECT_EQ(host->LastExitCode(kHostedName), 0xDEADBABEu);
}

TEST_F(SharedServiceHost, TheModulesRegistrationScriptGetsItsAppIdAndFolder) {
  // When the value cannot be read, the zero-filled buffer makes this an empty string, so a missing
  // value fails the comparison.
  const auto text = [](const std::u16string& key, const char16_t* name) {
    WCHAR value[MAX_PATH] = {};
    DWORD bytes = sizeof(value);
    RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes);
    return std::u16string(value);
  };
  const std::u16string classKey = std::u16string(u"CLSID\\") + kTestServiceClass;
  EXPECT_EQ(text(classKey, u"AppID"), kTestServiceAppId);
  // The folder is stored with a trailing backslash.
  EXPECT_EQ(text(classKey, u"Folder"), std::u16string(kServiceFolder) + u"\\");
  EXPECT_EQ(text(std::u16string(u"AppID\\") + kTestServiceAppId, u"LocalService"), kHostedName);
}

TEST_F(SharedServiceHost, AServiceTheGroupDoesNotNameStopsWith1083) {
  InstallHostedService(kHostedName, SERVICE_DEMAND_START);
  // The cases share one registry key and run in order. The first case relies on no value having
  // been written yet, and the third overwrites the empty value left by the second.
  const struct {
    const char* what;
    std::optional<std::u16string> classText;
    DWORD exitCode;
  } cases[] = {
      {"no value", std::nullopt, ERROR_SERVICE_NOT_IN_EXE},
      {"an empty value", u"", ERROR_SERVICE_NOT_IN_EXE},
      {"a class nobody registered", u"{50585450-0023-0000-0000-0000000000EE}", ERROR_SERVICE_SPECIFIC_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.classText) NameInGroup(kHostedName, c.classText->c_str());
    // A new host for each case, so no case sees another case's run.
    const ScopedHost host;
    const ServiceHandle service = Open(kHostedName);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(Eventually([] { return Status(kHostedName).dwCurrentState; }, SERVICE_STOPPED));
    EXPECT_EQ(Status(kHostedName).dwWin32ExitCode, c.exitCode);
  }
}

TEST_F(SharedServiceHost, TheHostStartsTheGroupsAutomaticServicesAndStopsThem) {
  InstallHostedService(kHostedName, SERVICE_AUTO_START);
  InstallHostedService(u"PtxOnDemand", SERVICE_DEMAND_START);
  NameInGroup(kHostedName, kTestServiceClass);
  NameInGroup(u"PtxOnDemand", kTestServiceClass);
  ScopedHost host;
  // Returns how many services it started. Only the auto-start service counts, so the demand-start
  // service stays stopped.
  EXPECT_EQ(host->StartAutomaticServices(), 1);
  ASSERT_TRUE(Eventually([] { return Status(kHostedName).dwCurrentState; }, SERVICE_RUNNING));
  EXPECT_EQ(Status(u"PtxOnDemand").dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(host->StartAutomaticServices(), 0) << "a running service is not started again";
  host->StopServices();
  ASSERT_TRUE(Eventually([] { return Status(kHostedName).dwCurrentState; }, SERVICE_STOPPED));
}

class ModuleServiceHost : public HostedServiceTest {
 protected:
  // EXPECT rather than ASSERT in the constructor; each test then asserts that Manager() is not
  // null before it uses the manager.
  ModuleServiceHost() {
    InstallWexaHost();
    EXPECT_EQ(LoadWexaApi(host_), 0u);
  }
  ~ModuleServiceHost() override {
    // Stops any service a test left running, waiting up to 5000 ms, but only when the API loaded.
    if (host_.Manager() != nullptr) host_.Manager()->StopService(kHostedName, 5000);
  }
  DWORD State(const char16_t* name = kHostedName) const {
    DWORD state = 0;
    // Any failed query gives 0, which is not a SERVICE_* state.
    return host_.Manager()->QueryServiceState(name, &state) == ERROR_SUCCESS ? state : 0;
  }

  CServiceManagerDll host_;
};

TEST_F(ModuleServiceHost, AServiceReportsStartPendingRunningThenStopPendingStopped) {
  ASSERT_NE(host_.Manager(), nullptr);
  IServiceManager& manager = *host_.Manager();
  const auto record = Record(kHostedName, modulePath_.c_str());
  ASSERT_EQ(manager.CreateService(record.data()), ERROR_SUCCESS);
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
  const auto state = [this] { return State(); };
  {
    const Gates gates(setGates_);
    // A wait of 0 returns ERROR_SERVICE_REQUEST_TIMEOUT while the gate holds the service
    // start-pending. A second start in that state is refused as already running.
    EXPECT_EQ(manager.StartService(kHostedName, 0), ERROR_SERVICE_REQUEST_TIMEOUT) << "still starting";
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(manager.StartService(kHostedName, 0), ERROR_SERVICE_ALREADY_RUNNING);
    gates.OpenRunning();
    ASSERT_TRUE(Eventually(state, SERVICE_RUNNING));
    EXPECT_EQ(manager.StopService(kHostedName, 0), ERROR_SERVICE_REQUEST_TIMEOUT) << "still stopping";
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOP_PENDING));
    gates.OpenStopped();
    ASSERT_TRUE(Eventually(state, SERVICE_STOPPED));
  }
  // The module runs again after a run; without gates the waits end with the reports.
  EXPECT_EQ(manager.StartService(kHostedName, 5000), ERROR_SUCCESS);
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(manager.StopService(kHostedName, 5000), ERROR_SUCCESS);
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
  // Stopping a service that is already stopped is refused as not active.
  EXPECT_EQ(manager.StopService(kHostedName, 0), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ModuleServiceHost, TheServiceManagerAnswersForWhatItKnows) {
  ASSERT_NE(host_.Manager(), nullptr);
  IServiceManager& manager = *host_.Manager();
  const auto record = Record(kHostedName, modulePath_.c_str());
  const auto shortRecord = Record(kHostedName, modulePath_.c_str(), 76);
  const auto withoutModule = Record(kHostedName, nullptr);
  DWORD state = 0;
  // Invalid records and a null record are refused before any service exists, and afterwards the
  // manager still knows no service by that name.
  EXPECT_EQ(manager.CreateService(shortRecord.data()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(manager.CreateService(withoutModule.data()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(manager.CreateService(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(manager.QueryServiceState(kHostedName, &state), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(manager.StartService(kHostedName, 0), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(manager.DeleteService(kHostedName, 0), ERROR_SERVICE_DOES_NOT_EXIST);

  ASSERT_EQ(manager.CreateService(record.data()), ERROR_SUCCESS);
  // Creating the same service again succeeds.
  ASSERT_EQ(manager.CreateService(record.data()), ERROR_SUCCESS) << "an existing service is brought up to date";
  EXPECT_EQ(manager.QueryServiceState(u"ptxtestsvc", &state), ERROR_SUCCESS) << "names ignore letter case";
  EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(manager.StartService(kHostedName, 5000), ERROR_SUCCESS);
  // DeleteService stops the running service, waiting up to the given time, before it removes the
  // record.
  EXPECT_EQ(manager.DeleteService(kHostedName, 5000), ERROR_SUCCESS) << "stopped, then forgotten";
  EXPECT_EQ(manager.QueryServiceState(kHostedName, &state), ERROR_SERVICE_DOES_NOT_EXIST);

  const auto missingModule = Record(u"PtxMissing", u"C:\\Program Files\\Halvex\\TestSvc\\Missing.dll");
  // Creation does not check that the module file exists. The missing file shows only at start, and
  // the service stays stopped.
  ASSERT_EQ(manager.CreateService(missingModule.data()), ERROR_SUCCESS);
  EXPECT_EQ(manager.StartService(u"PtxMissing", 0), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(manager.QueryServiceState(u"PtxMissing", &state), ERROR_SUCCESS);
  EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ModuleServiceHost, TheModulesFactoryRefusesWhatItCannotServe) {
  // Calls the module's export directly, without going through the module host.
  const auto getObject = reinterpret_cast<HvDllGetClassObjectFn>(GetProcAddress(module_.get(), "HvDllGetClassObject"));
  ASSERT_NE(getObject, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  // The interface name matches regardless of letter case, and both calls return the same factory
  // object.
  ASSERT_EQ(getObject(u"iservicefactory", &first), ERROR_SUCCESS);
  ASSERT_EQ(getObject(u"IServiceFactory", &second), ERROR_SUCCESS);
  EXPECT_EQ(first, second) << "one factory per process";
  // An out pointer that already holds an object is refused.
  EXPECT_EQ(getObject(u"IServiceFactory", &second), ERROR_INVALID_PARAMETER) << "the out pointer holds one";
  void* none = nullptr;
  EXPECT_EQ(getObject(u"IServiceManager", &none), ERROR_NOT_SUPPORTED);
  auto* const factory = static_cast<Wexa::IServiceFactory*>(first);
  Wexa::IServiceObject* object = nullptr;
  // A null second argument is refused, and the out pointer stays null.
  EXPECT_EQ(factory->CreateServiceObject(kHostedName, nullptr, &object), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->AddRef(), 2);
  EXPECT_EQ(factory->Release(), 2);
}

}  // namespace
}  // namespace servicetest
