// The provider end to end: the product installed on a machine root (the installer
// registers HvPtxPPv with the suite), the suite's status framework in this test's
// process, and the firewall service started in a host program by the platform when the
// framework's repair asks for it.
#include "idl/ptx_api.h"
#include "providers/status/protection_problem.h"
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/ptx_util.h"

#include <hvstatus/status_framework.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// The firewall's on/off value as the running service holds it; kNoEngine while no engine
// answers.
constexpr DWORD kNoEngine = 99;
DWORD ServiceEnableFirewall() {
  ATL::CComBSTR xml;
  if (FAILED(CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml)) || xml.Length() == 0) return kNoEngine;
  return CPTXSettings(xml, PTX_SETTINGS_RUNTIME).enableFirewall;
}

// Stops the service through the application object: its product result.
LONG ShutDownService() {
  const CInitCom com;
  ATL::CComPtr<IHvApp2> app;
  LONG result = -1;
  if (SUCCEEDED(app.CoCreateInstance(CLSID_HvPersonalFirewallApp, nullptr, CLSCTX_INPROC_SERVER)))
    app->Shutdown(&result);
  return result;
}

TEST(ProtectionStatusEndToEnd, TheFrameworkSeesTheStoppedFirewallAndRepairsItThroughTheHandler) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // adopts the host program the platform starts
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  {
    CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    settings.enableFirewall = 0;
    ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
  }
  const hvstatus::StatusFramework framework;
  const std::u16string type = providers::kProtectionTypeId;

  // Booted a second ago, the service stopped: nothing yet; three minutes on, the problem.
  {
    ptxtest::FakeClock clock(1s);
    plat::SetClock(&clock);
    const auto early = framework.Query(u"PTX", type);
    ASSERT_TRUE(early.has_value()) << "the installer registered the provider";
    EXPECT_EQ(early->result, S_OK);
    EXPECT_TRUE(early->problems.empty());
    clock.Advance(180s);
    const auto all = framework.QueryAll();
    plat::SetClock(nullptr);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].provider, u"PTX");
    EXPECT_EQ(all[0].result, S_OK);
    EXPECT_EQ(all[0].problems, (std::vector<hvstatus::ProblemRecord>{{0x200, 2}}));
  }

  // The repair through the handler class starts the service in a host program the
  // platform starts (fast, as the test's hosts run) and switches the firewall on.
  setenv("PTX_TIME_SCALE", "20", 1);
  HRESULT repaired = framework.TakeAction(u"PTX", type, 512, 1);
  unsetenv("PTX_TIME_SCALE");
  // The repair starts the service, then saves the switched-on settings through it. The
  // service reports running first and makes its engine after its start delay (5 s of its
  // clock, a quarter of a second here), refusing settings until then: a repair whose save
  // comes sooner (a loaded machine slows the host, not the repair's one-second look at the
  // service's state) fails although it started the service. Once the engine runs, the
  // suite's next repair switches the firewall on.
  if (repaired != S_OK && ptxtest::ServiceProcessId(u"HvPTXSvc") != 0) {
    ASSERT_TRUE(ptxtest::Eventually([] { return ServiceEnableFirewall() != kNoEngine; }));
    repaired = framework.TakeAction(u"PTX", type, 512, 1);
  }
  ASSERT_EQ(repaired, S_OK);
  const auto host = static_cast<pid_t>(ptxtest::ServiceProcessId(u"HvPTXSvc"));
  const auto adopted = ptxtest::Subreaper::Adopted();
  EXPECT_NE(std::find(adopted.begin(), adopted.end(), host), adopted.end())
      << "the service runs in a host program the platform started";
  EXPECT_TRUE(ptxtest::Eventually([] { return ServiceEnableFirewall() == 1; }));

  const auto after = framework.Query(u"PTX", type);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->result, S_OK);
  EXPECT_TRUE(after->problems.empty());

  // Whatever else was started detached (the bus's broker) the subreaper ends.
  EXPECT_EQ(ShutDownService(), HVERROR_SUCCESS);
  EXPECT_TRUE(ptxtest::Subreaper::Ends(host)) << "the host ends with its service";
}

}  // namespace
