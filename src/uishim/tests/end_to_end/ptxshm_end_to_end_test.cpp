// PtxShm end to end: the product installed on a machine root, the console service host
// running the firewall service in a child at 20 times the speed, and this test's process
// the suite's interface: it makes PtxShm's FirewallSettings through COM, which reaches the
// service through the installed PtxApi and the proxies.
#include "idl/ptx_service.h"
#include "idl/ptx_shim.h"
#include "shared/base/init_com.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/ptx_util.h"
#include "uishim/tests/tasks/feature_flag.h"

#include <gtest/gtest.h>
#include <protection_status/protection_status.h>
#include <protection_status/stand_in.h>
#include <ptxtest/install_library.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/script_objects.h>
#include <ptxtest/subreaper.h>
#include <ptxtest/unique_handle.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using protection_status_stand_in::ProblemCall;
using shim_test::FeatureFlag;

// The service's runtime settings now, through its object (IPTXService2::GetSettings).
std::unique_ptr<CPTXSettings> ServiceSettingsNow() {
  ATL::CComBSTR xml;
  if (FAILED(CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml)) || xml.Length() == 0) return nullptr;
  return std::make_unique<CPTXSettings>(xml, PTX_SETTINGS_RUNTIME);
}

std::optional<bool> FirewallOnInService() {
  const auto settings = ServiceSettingsNow();
  if (settings == nullptr) return std::nullopt;
  return settings->GetEnableFirewall();
}

// The service's pending re-enable time ("Reenable"); empty when there is none.
std::optional<LONG> ReenableMinutes() {
  LONG minutes = 0;
  DWORD type = 0;
  DWORD size = sizeof minutes;
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"Reenable", &type, &minutes, &size,
                        kRegValueEnciphered) != ERROR_SUCCESS)
    return std::nullopt;
  return minutes;
}

// The problem calls the suite's protection-status object recorded, through the library COM
// loaded for its class (the installed one).
std::vector<ProblemCall> ProblemCalls() {
  WCHAR path[MAX_PATH] = {};
  DWORD size = sizeof path;
  if (RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{AD6E7ABF-E06F-4FF6-B734-D04F22DAE042}\\InprocServer32", nullptr,
                   RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
    return {};
  const ptxtest::UniqueLibrary library(LoadLibraryW(path));
  const auto calls = reinterpret_cast<protection_status_stand_in::CallsFn>(
      GetProcAddress(library.get(), protection_status_stand_in::kCallsExport));
  std::vector<ProblemCall> recorded;
  if (calls != nullptr) calls(&recorded);
  return recorded;
}

// as_SetState with the callback registered; the script's answer ("NotifyState", in
// script order) once the task has made it.
std::optional<ptxtest::CallbackRecorder::Call> SwitchAndWait(IHvFWSettings* settings, ptxtest::CallbackRecorder& recorder,
                                                             bool on, LONG period) {
  const std::size_t before = recorder.Calls().size();
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  if (settings->as_SetState(ATL::CComVariant(on), ATL::CComVariant(period), result.AsVariant(), &plResult) != S_OK)
    return std::nullopt;
  if (!recorder.WaitForCalls(before + 1, ptxtest::kPatience)) return std::nullopt;
  return recorder.Calls()[before];
}

TEST(PtxShmEndToEnd, TheInterfaceSwitchesTheRunningServiceThroughPtxShm) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // adopts what the platform starts detached
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  ptxtest::Program host = ptxtest::ConsoleServiceHost(root.path());
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();

  const CInitCom com;
  ASSERT_EQ(com.Result(), S_OK);
  ASSERT_TRUE(ptxtest::Eventually([] { return FirewallOnInService() == true; })) << host.Output();

  ATL::CComPtr<IHvFWSettings> settings;
  ASSERT_EQ(settings.CoCreateInstance(CLSID_FirewallSettings, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ptxtest::CallbackRecorder recorder;
  ASSERT_EQ(settings->SetCallback(recorder.Dispatch()), S_OK);

  // Off until switched on again: the service re-enables it in 15 minutes.
  const auto off = SwitchAndWait(settings, recorder, false, 0);
  ASSERT_TRUE(off.has_value()) << host.Output();
  EXPECT_EQ(off->name, u"NotifyState");
  ASSERT_EQ(off->arguments.size(), 4u);
  EXPECT_EQ(off->arguments[1], ATL::CComVariant(true)) << host.Output();
  EXPECT_EQ(off->arguments[3], ATL::CComVariant(LONG{HVERROR_SUCCESS}));
  EXPECT_TRUE(ptxtest::Eventually([] { return FirewallOnInService() == false; })) << host.Output();
  EXPECT_TRUE(ptxtest::Eventually([] { return ReenableMinutes() == 15; })) << host.Output();
  EXPECT_EQ(FeatureFlag(), 0u);
  EXPECT_TRUE(ptxtest::Eventually([] {
    const auto calls = ProblemCalls();
    return calls.size() == 1 && calls[0].raised && calls[0].problem == 512;
  }));

  const auto on = SwitchAndWait(settings, recorder, true, 0);
  ASSERT_TRUE(on.has_value()) << host.Output();
  EXPECT_EQ(on->arguments[1], ATL::CComVariant(true)) << host.Output();
  EXPECT_TRUE(ptxtest::Eventually([] { return FirewallOnInService() == true; })) << host.Output();
  EXPECT_TRUE(ptxtest::Eventually([] { return !ReenableMinutes().has_value(); })) << host.Output();
  EXPECT_EQ(FeatureFlag(), 1u);
  EXPECT_TRUE(ptxtest::Eventually([] {
    const auto calls = ProblemCalls();
    return calls.size() == 2 && !calls[1].raised && calls[1].problem == 512;
  }));
  settings.Release();
}

}  // namespace
