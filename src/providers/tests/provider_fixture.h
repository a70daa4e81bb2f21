// The provider's world in a test: the automation API's configuration root, its
// enable-setting and OEM categories and the application object served by doubles, the
// suite's lightweight API stand-in installed where the suite keeps it, a fake clock, and
// a provider object of the test's own.
#pragma once

#include "idl/ptx_api.h"
#include "providers/status/protection_problem.h"
#include "providers/status/ptxppv_impl.h"
#include "shared/base/init_com.h"
#include "shared/suite/lightweight_api.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"

#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <chrono>
#include <optional>
#include <string>

namespace provider_test {

using Category = ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>>;

inline constexpr char16_t kSuiteFolder[] = u"C:\\Program Files\\Halvex\\Vesc";

// Another fake clock in place for a scope, the test's own back after it.
class OtherClock {
 public:
  OtherClock(std::chrono::nanoseconds upTime, ptxtest::FakeClock& restore) : clock_(upTime), restore_(restore) {
    plat::SetClock(&clock_);
  }
  ~OtherClock() { plat::SetClock(&restore_); }
  OtherClock(const OtherClock&) = delete;
  OtherClock& operator=(const OtherClock&) = delete;

 private:
  ptxtest::FakeClock clock_;
  ptxtest::FakeClock& restore_;
};

class ProviderTest : public ptxtest::MachineTest {
 protected:
  ProviderTest() {
    root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS] = {ATL::CComVariant(static_cast<IDispatch*>(enable_))};
    root_->categories[HVFWCONFIG_OEM_SETTINGS] = {ATL::CComVariant(static_cast<IDispatch*>(oem_))};
    enable_->values[HVFW_ENABLE_SETTING_ENABLE_FIREWALL] = ATL::CComVariant(true);
  }
  ~ProviderTest() override { lightWeightApi_.Unload(); }

  // The lightweight API's stand-in where the suite keeps it; its record of this process.
  void InstallLightWeightApi() {
    lwapi_.reset(LoadLibraryW(
        ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN), kSuiteFolder, u"HvLWAPI.DLL").c_str()));
    ASSERT_NE(lwapi_, nullptr);
  }
  hvlwapi_stand_in::Record LightWeightApiRecord() const {
    hvlwapi_stand_in::Record record;
    reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(lwapi_.get(), hvlwapi_stand_in::kRecordExport))(
        &record);
    return record;
  }

  CInitCom com_;
  ATL::CComPtr<ATL::CComObject<api_double::RootDouble>> root_ = ptxtest::MakeDouble<api_double::RootDouble>();
  Category enable_ = ptxtest::MakeDouble<api_double::CategoryDouble>();
  Category oem_ = ptxtest::MakeDouble<api_double::CategoryDouble>();
  ATL::CComPtr<ATL::CComObject<api_double::AppDouble>> app_ = ptxtest::MakeDouble<api_double::AppDouble>();
  std::optional<ptxtest::ScopedClassDouble> api_{std::in_place, CLSID_HvPersonalFirewallConfig, root_};
  std::optional<ptxtest::ScopedClassDouble> appClass_{std::in_place, CLSID_HvPersonalFirewallApp, app_};
  CHvLightWeightAPIWrapper lightWeightApi_;
  providers::CHvPTXPPvImpl provider_{lightWeightApi_};
  ptxtest::UniqueLibrary lwapi_;
};

}  // namespace provider_test
