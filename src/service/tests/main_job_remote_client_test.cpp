// The main job reached from another process: with the console service host running the
// firewall service, this test's process is a client of the service's class, served by
// the host as a local server. It reads and changes the settings through IPTXService2 and
// hears of the change on a subscriber of its own that it handed the service through
// IPTXService::Advise: the service calls it back across the processes.
#include "idl/ptx_service.h"
#include "idl/tests/service_event_listener.h"
#include <ptxtest/installed_product.h>
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"

#include <atlbase.h>
#include <atlcom.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>

namespace servicetest {
namespace {

using ptxtest::ConsoleServiceHost;
using ptxtest::InstallProduct;
using ptxtest::Program;

using Subscriber = idltest::ServiceEventListener;

TEST(MainJobAcrossProcesses, AClientChangesTheSettingsAndItsSubscriberIsCalledBack) {
  const ptxtest::ScopedMachineRoot root;
  ASSERT_NO_FATAL_FAILURE(InstallProduct(root.path()));
  Program host = ConsoleServiceHost(root.path());
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();
  // The engine exists once it wrote its runtime settings (before that the service object
  // answers E_POINTER).
  const auto runtimeSettings = root.path() / "C/ProgramData/Halvex/PTX/ptx.dat";
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(runtimeSettings); })) << host.Output();

  {
    const CInitCom com;
    ASSERT_EQ(com.Result(), S_OK);
    ATL::CComPtr<IPTXService2> settings;
    ASSERT_EQ(CoCreateInstance(CLSID_PTXService, nullptr, CLSCTX_LOCAL_SERVER, IID_IPTXService2,
                               reinterpret_cast<void**>(&settings)),
              S_OK)
        << host.Output();
    ATL::CComPtr<IPTXService> service;
    ASSERT_EQ(settings->QueryInterface(IID_IPTXService, reinterpret_cast<void**>(&service)), S_OK) << host.Output();
    const ATL::CComPtr<Subscriber> subscriber = Subscriber::Make();
    DWORD cookie = 0;
    ASSERT_EQ(service->Advise(subscriber, &cookie), S_OK);

    ATL::CComBSTR xml;
    ASSERT_EQ(settings->GetSettings(0, &xml), S_OK);
    CPTXSettings changed(xml, PTX_SETTINGS_RUNTIME);
    const DWORD level = changed.securityLevel == 2 ? 3 : 2;
    changed.securityLevel = level;
    changed.dirtyMask = PTX_SETTINGS_DIRTY_GENERAL;
    ASSERT_EQ(changed.UpdateSettingsXml(), S_OK);
    ASSERT_EQ(settings->SetSettings(0, changed.GetXml(), 0), S_OK);

    // Announced once the engine's start delay is over (a few seconds of the host's time).
    EXPECT_TRUE(ptxtest::Eventually([&] { return (subscriber->Masks() & PTX_SETTINGS_DIRTY_GENERAL) != 0; }))
        << host.Output();
    ATL::CComBSTR now;
    ASSERT_EQ(settings->GetSettings(0, &now), S_OK);
    EXPECT_EQ(CPTXSettings(now, PTX_SETTINGS_RUNTIME).securityLevel, level);
    EXPECT_EQ(service->Unadvise(cookie), S_OK);
  }

  host.Signal(SIGINT);
  EXPECT_TRUE(host.Says("HvSvHost: HvPTXSvc STOPPED\n")) << host.Output();
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();
}

}  // namespace
}  // namespace servicetest
