// The firewall service's entries for the two hosts, and the registration of PTXSvc.
#include "control_manager_service.h"
#include "engine_double.h"
#include "refused_host_key.h"
#include "libs/wexa_record_probe.h"
#include "service_module_fixture.h"

#include "service/ptx_host_entries.h"
#include "service/ptx_module.h"
#include "service/ptx_service_install.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry_dump.h>
#include <ptxtest/services.h>
#include <ptxtest/unique_handle.h>

#include <win32/services/service_host.h>

#include <gtest/gtest.h>

#include <string>

namespace servicetest {
namespace {

// Writes the name as the REG_SZ LocalService value under the module's AppID key, creating the key
// if needed. The byte count includes the terminating null, so "OtherSvc" (8 units) writes 18
// bytes.
void SetLocalService(std::u16string_view name) {
  ptxtest::UniqueKey key;
  const std::u16string path = std::u16string(u"AppID\\") + kPtxAppId;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
      ERROR_SUCCESS);
  // Copied into an owned string because a string_view need not end in a null, and the registry
  // value needs one.
  const std::u16string text(name);
  ASSERT_EQ(RegSetValueExW(key.get(), u"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

// Each test gets a multithreaded apartment and its own CPTXModule; the tests read module_ after
// calling the host entries, so they expect the entries to act on this instance.
class HostEntries : public ptxtest::MachineTest {
 protected:
  MultithreadedApartment apartment_;
  CPTXModule module_;
};

// Matching is case-insensitive, and any other or empty name gives ERROR_NOT_SUPPORTED. A null
// name, a null out pointer or an out slot that already holds a value gives
// ERROR_INVALID_PARAMETER.
TEST_F(HostEntries, TheModuleHostGetsTheOneFactoryOnlyForItsName) {
  // Used only as a non-null address to preset the out slot with.
  void* const occupied = &module_;
  const struct {
    const char16_t* name;
    void* preset;
    bool withOut;
    DWORD expected;
  } cases[] = {
      {u"IServiceFactory", nullptr, true, ERROR_SUCCESS},
      {u"iservicefactory", nullptr, true, ERROR_SUCCESS},
      {u"ISERVICEFACTORY", nullptr, true, ERROR_SUCCESS},
      {u"IServiceManager", nullptr, true, ERROR_NOT_SUPPORTED},
      {u"", nullptr, true, ERROR_NOT_SUPPORTED},
      {nullptr, nullptr, true, ERROR_INVALID_PARAMETER},
      {u"IServiceFactory", nullptr, false, ERROR_INVALID_PARAMETER},
      {u"IServiceFactory", occupied, true, ERROR_INVALID_PARAMETER},
  };
  // Holds the first factory handed out; every later success must return this same pointer.
  void* first = nullptr;
  for (const auto& c : cases) {
    // Copies each UTF-16 unit into a char, which is enough for the ASCII names in the table.
    SCOPED_TRACE(c.name != nullptr ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                   : std::string("(null)"));
    // Starts at the case's preset so that a failure can be shown to leave the slot untouched.
    void* out = c.preset;
    // With withOut false, a null pointer is passed instead of &out.
    EXPECT_EQ(PtxHvDllGetClassObject(c.name, c.withOut ? &out : nullptr), c.expected);
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(out, c.preset) << "nothing handed out";
      continue;
    }
    ASSERT_NE(out, nullptr);
    if (first == nullptr) first = out;
    EXPECT_EQ(out, first) << "one factory for the process";
  }
}

// A missing name or a missing host context is refused without creating an object or taking a
// reference on the context. A successful object holds exactly one context reference, answers
// INTERROGATE, and gives that reference back on its last Release.
TEST_F(HostEntries, TheFactoryMakesAServiceObjectOnlyForAHostContext) {
  void* out = nullptr;
  ASSERT_EQ(PtxHvDllGetClassObject(u"IServiceFactory", &out), ERROR_SUCCESS);
  // The out pointer is cast to the factory interface, as a host would cast it.
  auto* factory = static_cast<Wexa::IServiceFactory*>(out);
  StatusRecorder context;
  Wexa::IServiceObject* object = nullptr;
  EXPECT_EQ(factory->CreateServiceObject(u"HvPTXSvc", nullptr, &object), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateServiceObject(nullptr, &context, &object), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Neither failed call took a reference on the context.
  EXPECT_EQ(context.References(), 0);

  ASSERT_EQ(factory->CreateServiceObject(u"HvPTXSvc", &context, &object), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(context.References(), 1) << "the object holds the host's context";
  EXPECT_EQ(object->Handler(SERVICE_CONTROL_INTERROGATE, 0, nullptr), static_cast<DWORD>(NO_ERROR));
  // A count of 0 shows the test held the only reference.
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(context.References(), 0);
}

// HvServiceMain returns S_OK even when the run fails, and the run's outcome arrives through
// exitCode. argv[0] becomes the module's service name even when the AppID names another service
// and the run ends with ERROR_INVALID_SERVICENAME.
TEST_F(HostEntries, TheSubsystemEntrySucceedsAndReturnsTheRunsExitCode) {
  ATL::CComObject<CPTXSubSystem>* subsystem = nullptr;
  ASSERT_EQ(ATL::CComObject<CPTXSubSystem>::CreateInstance(&subsystem), S_OK);
  // Holds the COM reference, so the subsystem is released when the test ends.
  ATL::CComPtr<IHvSvcSubsystem> holder(subsystem);

  SetLocalService(u"OtherSvc");  // the AppID names another service
  std::u16string name = u"HvPTXSvc";
  // argv[0] is the service's name, as the host passes it.
  LPWSTR argv[] = {name.data()};
  DWORD exitCode = 0;
  EXPECT_EQ(holder->HvServiceMain(1, argv, &exitCode), S_OK);
  EXPECT_EQ(exitCode, static_cast<DWORD>(ERROR_INVALID_SERVICENAME));
  EXPECT_EQ(std::u16string(module_.GetServiceName()), u"HvPTXSvc");

  // Without arguments no name is read: the run fails with the framework's code.
  SetLocalService(u"HvPTXSvc");
  exitCode = 0;
  EXPECT_EQ(holder->HvServiceMain(0, nullptr, &exitCode), S_OK);
  EXPECT_NE(exitCode, 0u);
  EXPECT_EQ(std::u16string(module_.GetServiceName()), u"");
  // A null exit-code pointer is accepted too.
  EXPECT_EQ(holder->HvServiceMain(0, nullptr, nullptr), S_OK);
}

// PTXSvc itself, installed in the product's folder and registered as the installer does.
class PtxSvcRegistration : public ptxtest::MachineTest {
 protected:
  // Copies the built library into the product's folder and loads it from there; library_ owns the
  // handle.
  PtxSvcRegistration() {
    const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXSVC_LIBRARY), u"C:\\Program Files\\Halvex\\PTX",
                                              u"PTXSvc.dll");
    library_.reset(LoadLibraryW(path.c_str()));
    EXPECT_NE(library_, nullptr);
  }
  // The library stays loaded, as in a host's process: its process logger lives to the
  // process's end and would be lost with an unloaded image.
  ~PtxSvcRegistration() override { (void)library_.release(); }
  // Looks up an export by name and casts it to Fn; a missing export yields null, which each test
  // checks before calling.
  template <class Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(library_.get(), name));
  }
  // Dumps the service class's key; the tests treat a nonempty dump as the key being present.
  static std::string ServiceClassKey() {
    return ptxtest::RegistryDump(HKEY_CLASSES_ROOT, u"CLSID\\{DB4FBF4C-8F23-4FD5-97CB-84020AE74965}");
  }
  MultithreadedApartment apartment_;
  ptxtest::UniqueLibrary library_;
};

// DllRegisterServer writes both class keys and installs the service under the control manager.
TEST_F(PtxSvcRegistration, RegistrationWritesTheClassesAndInstallsTheService) {
  const auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
  ASSERT_NE(registerServer, nullptr);
  EXPECT_EQ(registerServer(), S_OK);
  EXPECT_NE(ServiceClassKey(), "");
  EXPECT_NE(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, u"CLSID\\{4E112792-FF8F-4F97-818B-2D7B9492F897}"), "");
  EXPECT_NE(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\HvPTXSvc"), "");
}

// With the host group key refused, DllRegisterServer and DllInstall(TRUE, nullptr) both report
// access denied, yet the service class key written earlier stays.
TEST_F(PtxSvcRegistration, ARefusedHostInstallationFailsTheRegistrationButKeepsTheClasses) {
  RefuseHostGroupKey();
  const auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
  const auto install = Export<HRESULT (*)(BOOL, LPCWSTR)>("DllInstall");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(install(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_NE(ServiceClassKey(), "") << "only a failed COM registration is rolled back";
}

// With the AppID key refused, the class registration fails. The result is access denied even
// though the service key shows that the host installation went through.
TEST_F(PtxSvcRegistration, AFailedClassRegistrationIsTheResultThoughTheHostInstallationSucceeds) {
  RefuseKey(HKEY_CLASSES_ROOT, u"AppID\\{E0AD45AD-96C8-4A6A-891F-CFD9781B7C59}");
  const auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
  const auto install = Export<HRESULT (*)(BOOL, LPCWSTR)>("DllInstall");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_NE(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\HvPTXSvc"), "")
      << "the host installation succeeded";
  EXPECT_EQ(install(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

// With the module host's library installed, the host enabled and three dependencies running,
// registration creates the service in the module host once per run. It starts the service there
// only if it was running, stops the running engine once, and removes the control manager's entry.
TEST_F(PtxSvcRegistration, WithTheModuleHostTheServiceMovesThereStartedOnlyWhenItRan) {
  // The module host's library that records what it is asked, and the host enabled.
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_RECORD_PROBE), u"C:\\Program Files\\Halvex\\Wexa",
                          u"WEXAAPI.DLL");
  {
    ptxtest::UniqueKey key;
    // The install folder goes into the 64-bit view, where the probe's folder is looked up.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = u"C:\\Program Files\\Halvex\\Wexa";
    ASSERT_EQ(RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    const DWORD enable = 1;
    // A REG_DWORD of 4 bytes with the value 1 turns the host on.
    ASSERT_EQ(RegSetValueExW(key.get(), u"Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4),
              ERROR_SUCCESS);
  }
  for (const char16_t* dependency : {u"RpcSs", u"HvxFire", u"MpsSvc"}) {
    ptxtest::InstallService(dependency);
    ptxtest::SetServiceState(dependency, SERVICE_RUNNING);
  }
  // The probe's counters persist across the cases, so each case compares differences rather than
  // totals.
  const ptxtest::UniqueLibrary probe(LoadLibraryW(u"C:\\Program Files\\Halvex\\Wexa\\WEXAAPI.DLL"));
  const auto get = reinterpret_cast<WexaProbeCallsFn>(GetProcAddress(probe.get(), "WexaProbeGetCalls"));
  ASSERT_NE(get, nullptr);
  const auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
  ASSERT_NE(registerServer, nullptr);

  const struct {
    const char* what;
    bool running;  // under the control manager
    int starts;    // in the module host
  } cases[] = {
      {"stopped", false, 0},
      {"running", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reinstalls the service under the control manager, since the previous case's
    // registration removed it.
    ASSERT_EQ(CPTXServiceInstaller::InstallService(), S_OK);  // under the control manager, stopped
    EngineStandIn engine;
    // The host runs engine.Run as the service's main function under kPtxServiceName.
    const plat::ServiceHost host(kPtxServiceName, [&engine](DWORD, LPWSTR*) { engine.Run(); });
    if (c.running) {
      ASSERT_TRUE(StartPtxServiceRunning()) << GetLastError();
    }
    // Counters taken before registering, to compare with afterwards.
    const int creates = get()->creates;
    const int starts = get()->starts;
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(get()->creates - creates, 1);
    EXPECT_EQ(get()->starts - starts, c.starts);
    // The engine gets a stop request only when it was running.
    EXPECT_EQ(engine.stopRequests.load(), c.running ? 1 : 0);
    EXPECT_EQ(ptxtest::RegistryDump(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\HvPTXSvc"), "")
        << "gone from the control manager";
    // Signals the engine's done event before the next case begins.
    SetEvent(engine.done.get());
  }
}

}  // namespace
}  // namespace servicetest
