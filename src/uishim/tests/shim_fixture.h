// The facade's world in a test: the automation API served by doubles (its configuration
// root, one object per settings category, one collection per list, the save switch they
// share), a facade object made in the test's process, and the script's result object.
#pragma once

#include "idl/ptx_shim.h"
#include "shared/base/init_com.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"
#include "uishim/config/api_helper.h"
#include "uishim/config/shim_process.h"
#include "uishim/facade/firewall_settings.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/script_objects.h>
#include <surrogate/stand_in.h>
#include <surrogate/surrogate.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shim_test {

using api_double::CategoryDouble;
using api_double::CollectionDouble;
using api_double::RootDouble;
using Category = ATL::CComPtr<ATL::CComObject<CategoryDouble>>;
using Collection = ATL::CComPtr<ATL::CComObject<CollectionDouble>>;
using uishim::CFirewallSettings;
using uishim::ShimList;

// Every name a facade method reports.
inline std::vector<std::u16string> ResultNames() {
  return {u"successful", u"bstrErrorMessage", u"bOn", u"Level", u"bShowSmartRecos", u"bAutomatic",
          u"bEnableProtStartup", u"bAllowIcmp", u"bEnableUdp", u"bShowSmartRecosUiVisible", u"bAutomaticUiVisible",
          u"bEnableProtStartupUiVisible", u"bAllowIcmpUiVisible", u"bEnableUdpUiVisible", u"bEnable",
          u"bBlockedProgs", u"bIcmpPings", u"bBannedIpAddActivity", u"bSystemPortEvents", u"bIdsEvents",
          u"bUnknownPortEvents", u"bDoNotLogOnPort", u"sPort", u"bHipsEnable", u"iHipsLevel",
          u"bHipsEnableUiVisible", u"bHipsLevelUiVisible", u"IPId", u"SytemServiceID", u"DisabledTimePeriods",
          u"bEnableUiVisible", u"bBlockedProgsUiVisible", u"bIcmpPingsUiVisible", u"bBannedIpAddActivityUiVisible",
          u"bSystemPortEventsUiVisible", u"bIdsEventsUiVisible", u"bUnknownPortEventsUiVisible",
          u"bDoNotLogOnPortUiVisible"};
}

// A value as the result object holds it, as a number (-999 when absent).
inline LONG NumberOf(const std::optional<ATL::CComVariant>& value) {
  if (!value) return -999;
  ATL::CComVariant number;
  return SUCCEEDED(VariantChangeType(&number, &*value, 0, VT_I4)) ? number.lVal : -999;
}

inline std::string Utf8(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

inline std::u16string TextOf(const std::optional<ATL::CComVariant>& value) {
  if (!value || value->vt != VT_BSTR || value->bstrVal == nullptr) return {};
  return value->bstrVal;
}

class ShimTest : public ptxtest::MachineTest {
 protected:
  ShimTest() {
    for (const LONG id : {HVFWCONFIG_SECURITY_SETTINGS, HVFWCONFIG_ALERT_SETTINGS, HVFWCONFIG_LOG_SETTINGS,
                          HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFWCONFIG_OEM_SETTINGS}) {
      Category category = ptxtest::MakeDouble<CategoryDouble>();
      category->saving = saving_;
      categories_.emplace(id, category);
      root_->categories[id] = {ATL::CComVariant(static_cast<IDispatch*>(category))};
    }
    Values(HVFWCONFIG_SECURITY_SETTINGS) = {{0, ATL::CComVariant(1)},       {1, ATL::CComVariant(true)},
                                            {2, ATL::CComVariant(true)},    {4, ATL::CComVariant(false)},
                                            {7, ATL::CComVariant(true)},    {8, ATL::CComVariant(1)},
                                            {9, ATL::CComVariant(false)},   {10, ATL::CComVariant(3)}};
    Values(HVFWCONFIG_ALERT_SETTINGS) = {{1, ATL::CComVariant(1u)}};
    Values(HVFWCONFIG_LOG_SETTINGS) = {{0, ATL::CComVariant(true)},  {3, ATL::CComVariant(false)},
                                       {4, ATL::CComVariant(true)},  {5, ATL::CComVariant(false)},
                                       {6, ATL::CComVariant(true)},  {7, ATL::CComVariant(false)},
                                       {8, ATL::CComVariant(u"137")}, {11, ATL::CComVariant(true)}};
    Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS) = {{0, ATL::CComVariant(true)}};
    Values(HVFWCONFIG_OEM_SETTINGS) = {{29, ATL::CComVariant(true)}};
    for (const LONG id : {HVFWCONFIG_IP_RULES, HVFWCONFIG_SYSTEM_SERVICES, HVFWCONFIG_INTERNET_APPLICATIONS,
                          HVFWCONFIG_IDS_SETTINGS}) {
      Collection collection = ptxtest::MakeDouble<CollectionDouble>();
      collection->saving = saving_;
      collections_.emplace(id, collection);
      root_->categories[id] = {ATL::CComVariant(static_cast<IDispatch*>(collection))};
    }
    // A new IP rule reads its gateway MAC as an empty text until one is set.
    collections_[HVFWCONFIG_IP_RULES]->newItemValues = {{HVFW_IPRULE_MAC, ATL::CComVariant(u"")}};
  }
  ~ShimTest() override {
    facade_.Release();
    uishim::CAPIHelper::ReleaseGIT();
    uishim::SetGuestProcess(false);
  }

  std::map<LONG, ATL::CComVariant>& Values(LONG category) { return categories_.at(category)->values; }
  CategoryDouble& Settings(LONG category) { return *categories_.at(category); }
  CollectionDouble& List(LONG category) { return *collections_.at(category); }

  // A new facade object (the first is made on first use).
  static ATL::CComPtr<ATL::CComObject<CFirewallSettings>> MakeFacade() {
    return ptxtest::MakeDouble<CFirewallSettings>();
  }
  CFirewallSettings& Facade() {
    if (facade_ == nullptr) facade_ = MakeFacade();
    return *facade_;
  }

  // The list as the facade's list operation leaves it: the collection and a row id for
  // each of its items, in order.
  std::vector<ULONG> Fetched(CFirewallSettings& facade, ShimList list, LONG category) {
    uishim::ConfigList items;
    ATL::CComPtr<IHvFWConfigCollection> collection;
    LONG hrHv = 0;
    EXPECT_EQ(uishim::CAPIHelper::GetConfigCollection(static_cast<ULONG>(category), items, &collection, &hrHv, nullptr),
              S_OK);
    uishim::ListCache& cache = facade.Cache(list);
    cache.Clear();
    cache.collection = collection;
    std::vector<ULONG> ids;
    for (auto& item : items) ids.push_back(cache.Add(static_cast<ULONG>(category), item));
    return ids;
  }

  // The number of saves of the settings so far.
  int Saves() const { return saving_->saves; }

  CInitCom com_;
  std::shared_ptr<api_double::SaveSwitchDouble> saving_ = std::make_shared<api_double::SaveSwitchDouble>();
  ATL::CComPtr<ATL::CComObject<RootDouble>> root_ = ptxtest::MakeDouble<RootDouble>();
  std::map<LONG, Category> categories_;
  std::map<LONG, Collection> collections_;
  std::optional<ptxtest::ScopedClassDouble> api_{std::in_place, CLSID_HvPersonalFirewallConfig, root_};
  ATL::CComPtr<ATL::CComObject<CFirewallSettings>> facade_;
};

// A stand-in in-process server of the suite installed in the maker's shared folder and
// registered under the test's machine root; its exports are read through this load of it
// (the one COM uses).
class InstalledStandIn {
 public:
  InstalledStandIn(const char* built, const char16_t* name)
      : library_(LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(built),
                                                      u"C:\\Program Files (x86)\\Halvex\\Karvell", name)
                                  .c_str())) {
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllRegisterServer"));
    EXPECT_TRUE(registerServer != nullptr && registerServer() == S_OK);
  }

  // What the export `name` of type Fn (taking an out-pointer) fills in.
  template <class Fn, class T>
  T Read(const char* name) const {
    T value{};
    reinterpret_cast<Fn>(GetProcAddress(library_.get(), name))(&value);
    return value;
  }

 private:
  ptxtest::UniqueLibrary library_;
};

// The suite's surrogate installed and registered under the test's machine root.
class SurrogateInstalled {
 public:
  SurrogateInstalled() : standIn_(PTX_SURROGATE_STAND_IN, u"HvSurrogate.dll") {}

  surrogate_stand_in::Counts Counts() const {
    return standIn_.Read<surrogate_stand_in::CountsFn, surrogate_stand_in::Counts>(surrogate_stand_in::kCountsExport);
  }
  std::vector<CLSID> Creations() const {
    return standIn_.Read<surrogate_stand_in::CreationsFn, std::vector<CLSID>>(surrogate_stand_in::kCreationsExport);
  }

 private:
  InstalledStandIn standIn_;
};

}  // namespace shim_test
