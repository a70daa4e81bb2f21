// The interface's settings lists: 1,000 program rules whose files and icon pictures are
// there already, and 1,000 address rules, each listed to a callback (the automation API
// served by doubles, on a machine root of its own).
#include "shared/base/init_com.h"
#include "shared/crypto/file_digest.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"
#include "uishim/config/api_helper.h"
#include "uishim/facade/firewall_settings.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/script_objects.h>
#include <win32/files/path.h>
#include <win32/text/format.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

using api_double::CategoryDouble;
using api_double::CollectionDouble;
using uishim::CFirewallSettings;

// Rules put in each served collection; the program benchmark also writes one file per rule.
constexpr int kRules = 1000;

// A configuration root whose categories are the doubles given.
struct ServedLists {
  // Every ServedLists starts with a security settings category whose
  // HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE value is 1, before any list is served.
  ServedLists() {
    auto security = ptxtest::MakeDouble<CategoryDouble>();
    security->values[HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE] = ATL::CComVariant(1);
    root->categories[HVFWCONFIG_SECURITY_SETTINGS] = {ATL::CComVariant(static_cast<IDispatch*>(security))};
  }
  // Replaces whatever the root held for this category with a one-element list holding the
  // collection as its IDispatch.
  void Serve(LONG category, CollectionDouble& collection) {
    root->categories[category] = {ATL::CComVariant(static_cast<IDispatch*>(&collection))};
  }

  // The root double handed to ScopedClassDouble as the object behind
  // CLSID_HvPersonalFirewallConfig.
  ATL::CComPtr<ATL::CComObject<api_double::RootDouble>> root = ptxtest::MakeDouble<api_double::RootDouble>();
};

// Each program rule points at a real file under the machine root, so the facade finds the file and
// GetFileMd5Hex hashes actual contents.
void ListThousandPrograms(benchmark::State& state) {
  ptxtest::ScopedMachineRoot machine;
  CInitCom com;
  ServedLists lists;
  auto programs = ptxtest::MakeDouble<CollectionDouble>();
  for (int k = 0; k < kRules; ++k) {
    const std::u16string path = plat::FormatW(u"C:\\Programs\\program%d.exe", k);
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    // Contents differ per rule ("program 0", "program 1", …), so the 1,000 files get distinct MD5
    // values.
    std::ofstream(host, std::ios::binary) << "program " << k;
    programs->AddNew({{HVFW_APPRULE_PATH, ATL::CComVariant(path.c_str())},
                      {HVFW_APPRULE_MD5, ATL::CComVariant(GetFileMd5Hex(path.c_str()).c_str())},
                      {HVFW_APPRULE_PERMISSION, ATL::CComVariant(2)},
                      {HVFW_APPRULE_SYSTEM, ATL::CComVariant(false)},
                      {HVFW_APPRULE_SOLVIQUE, ATL::CComVariant(1)},
                      {HVFW_APPRULE_SCOPE, ATL::CComVariant(0)}});
  }
  // Served before the class double is registered, so every listing sees all 1,000 rules.
  lists.Serve(HVFWCONFIG_INTERNET_APPLICATIONS, *programs);
  {
    ptxtest::ScopedClassDouble api(CLSID_HvPersonalFirewallConfig, lists.root);
    auto facade = ptxtest::MakeDouble<CFirewallSettings>();
    ptxtest::CallbackRecorder recorder;
    // Being outside the timed loop, this listing keeps its first-call work out of the measured
    // iterations.
    CFirewallSettings::ProgramPermissionListProc(facade, recorder.Dispatch());  // draws the pictures once
    for (auto _ : state) CFirewallSettings::ProgramPermissionListProc(facade, recorder.Dispatch());
    // The count includes callbacks from the untimed listing as well as from the timed ones.
    state.counters["calls"] = static_cast<double>(recorder.Calls().size());
  }
  // Runs only after the inner scope has destroyed the class double, facade and recorder.
  uishim::CAPIHelper::ReleaseGIT();
}
// Five fixed iterations, each listing all 1,000 programs.
BENCHMARK(ListThousandPrograms)->Unit(benchmark::kMillisecond)->Iterations(5);

void ListThousandAddresses(benchmark::State& state) {
  ptxtest::ScopedMachineRoot machine;
  CInitCom com;
  ServedLists lists;
  auto rules = ptxtest::MakeDouble<CollectionDouble>();
  for (int k = 0; k < kRules; ++k) {
    const std::u16string address = plat::FormatW(u"10.0.%d.%d", k / 256, k % 256);
    // Every tenth rule (k % 10 == 0) is marked auto-created: 100 of the 1,000.
    rules->AddNew({{HVFW_IPRULE_SOLVIQUE_FLAG, ATL::CComVariant(0)},
                   {HVFW_IPRULE_AUTO_CREATED, ATL::CComVariant(k % 10 == 0)},
                   {HVFW_IPRULE_MAC, ATL::CComVariant(u"001A2B3C4DFE")},
                   {HVFW_IPRULE_DESCRIPTION, ATL::CComVariant(u"rule")},
                   {HVFW_IPRULE_FROM, ATL::CComVariant(address.c_str())},
                   {HVFW_IPRULE_TO, ATL::CComVariant(address.c_str())},
                   {HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(2)},
                   {HVFW_IPRULE_EXPIRATION, ATL::CComVariant(-1.0, VT_DATE)},
                   {HVFW_IPRULE_DATE_MODIFIED, ATL::CComVariant(46023.25, VT_DATE)}});
  }
  lists.Serve(HVFWCONFIG_IP_RULES, *rules);
  {
    ptxtest::ScopedClassDouble api(CLSID_HvPersonalFirewallConfig, lists.root);
    auto facade = ptxtest::MakeDouble<CFirewallSettings>();
    ptxtest::CallbackRecorder recorder;
    // No untimed listing precedes this loop, so any first-call cost falls into the first of the
    // ten iterations.
    for (auto _ : state) CFirewallSettings::IPAddressListProc(facade, recorder.Dispatch());
  }
  uishim::CAPIHelper::ReleaseGIT();
}
BENCHMARK(ListThousandAddresses)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
