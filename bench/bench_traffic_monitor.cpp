// The traffic monitor's pictures: one chart softened and halved, and a whole update pass
// over 50 programs of 20 live connections each with 60-bucket series (the automation API
// served by doubles, on a machine root of its own).
#include "shared/base/init_com.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"
#include "uishim/config/api_helper.h"
#include "uishim/images/surface_ops.h"
#include "uishim/traffic/traffic_monitor.h"

#include <ptxtest/machine_test.h>
#include <win32/text/format.h>

#include <benchmark/benchmark.h>

namespace {

using api_double::CategoryDouble;
using api_double::CollectionDouble;

// Builds a VT_DECIMAL variant whose value sits in the low 64 bits of the decimal.
ATL::CComVariant Decimal(std::uint64_t value) {
  ATL::CComVariant decimal;
  decimal.vt = VT_DECIMAL;
  decimal.decVal.Lo64 = value;
  return decimal;
}

// A collection of `buckets` rows whose fields 0 and 1 cycle through scale*(i%7) and scale*(i%5);
// for scale 1000, bucket 9 gives 2000 and 4000. It is returned as an IDispatch variant.
ATL::CComVariant Series(int buckets, std::uint64_t scale) {
  auto collection = ptxtest::MakeDouble<CollectionDouble>();
  for (int i = 0; i < buckets; ++i)
    collection->AddNew({{0, Decimal(scale * static_cast<std::uint64_t>(i % 7))}, {1, Decimal(scale * (i % 5))}});
  return ATL::CComVariant(static_cast<IDispatch*>(collection));
}

void SoftenAndHalveOneChart(benchmark::State& state) {
  for (auto _ : state) {
    // Building the 786×104 surface and filling the gray band across rows 40–60 are left out of the
    // time; only Soften and HalveSize are measured.
    state.PauseTiming();
    CDibSurface surface;
    surface.Create(RECT{0, 0, 786, 104});
    const RECT band{0, 40, 786, 60};
    FillRect(surface.DC(), &band, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    state.ResumeTiming();
    uishim::Soften(surface, 0.6);
    uishim::HalveSize(surface);
  }
}
BENCHMARK(SoftenAndHalveOneChart)->Unit(benchmark::kMillisecond);

void UpdateFiftyPrograms(benchmark::State& state) {
  // The machine root and COM are set up before any double is made.
  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  auto apiRoot = ptxtest::MakeDouble<api_double::RootDouble>();
  auto global = ptxtest::MakeDouble<CategoryDouble>();
  global->values[6] = Series(60, 1000);
  global->values[7] = Series(96, 1000);
  auto programs = ptxtest::MakeDouble<CollectionDouble>();
  auto connections = ptxtest::MakeDouble<CollectionDouble>();
  // 50 programs, each with two 60-bucket series, and 20 connection rows per program, giving 1,000
  // rows in one collection whose field 2 runs from 1000 to 1019.
  for (int program = 0; program < 50; ++program) {
    const std::u16string path = plat::FormatW(u"C:\\Programs\\program%d.exe", program);
    programs->AddNew({{0, ATL::CComVariant(path.c_str())},
                      {1, Series(60, 100 + program)},
                      {2, Series(60, 100 + program)}});
    for (int connection = 0; connection < 20; ++connection)
      connections->AddNew({{0, ATL::CComVariant(path.c_str())},
                           {1, ATL::CComVariant(u"10.0.0.1")},
                           {2, ATL::CComVariant(1000 + connection)},
                           {3, ATL::CComVariant(false)}});
  }
  apiRoot->categories[108] = {ATL::CComVariant(static_cast<IDispatch*>(global))};
  apiRoot->categories[109] = {ATL::CComVariant(static_cast<IDispatch*>(programs))};
  apiRoot->categories[110] = {ATL::CComVariant(static_cast<IDispatch*>(connections))};
  {
    // The class double answers for this CLSID only inside this scope, so the monitor is made and
    // updated within it and its API calls reach apiRoot.
    ptxtest::ScopedClassDouble api(CLSID_HvPersonalFirewallConfig, apiRoot);
    auto monitor = ptxtest::MakeDouble<uishim::CPtxpWebTrafficStat>();
    for (auto _ : state) monitor->Update();
  }
  // Called once the class double and the monitor have gone out of scope.
  uishim::CAPIHelper::ReleaseGIT();
}
// Fixed at 10 iterations, since each pass walks all 50 programs and 1,000 connections.
BENCHMARK(UpdateFiftyPrograms)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
