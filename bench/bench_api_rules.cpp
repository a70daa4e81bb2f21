// The automation API's program-rule collection over many rules, on a machine root of its
// own whose firewall service is the tests' double served in the process: a root reading
// the settings and the collection loading one item per rule, a walk over the items, and a
// change of one rule applied (the service's settings fetched, the programs replaced by the
// root's, pushed back).
#include <benchmark/benchmark.h>

#include "ptxapi/collections/rule_collections.h"
#include "shared/base/init_com.h"
#include "shared/tests/service_double.h"

#include <ptxtest/machine_test.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Each round frees some 70 MB of records and items of 20,000 rules at the top of the heap.
// The C library gives such a top back to the system at once (its trim threshold follows its
// largest freed blocks, a few MB) and the next round faults every page in again: a cost of
// the benchmark's rounds, not of a process that reads its settings once. The heap keeps up
// to 256 MB here (GLIBC_TUNABLES=glibc.malloc.trim_threshold=... in the environment wins).
[[maybe_unused]] const bool kHeapKept = [] {
  if (std::getenv("GLIBC_TUNABLES") == nullptr) mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

// A settings document with `count` program rules.
std::u16string SettingsWithPrograms(std::size_t count) {
  std::string xml = "<ptx version=\"18.8.128\"><settings dirty=\"0\"/><apps>";
  char app[160];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(app, sizeof app,
                  "<app path=\"C:\\Programs\\Vendor %zu\\program%zu.exe\" md5=\"%032zX\" permission=\"%d\"/>", i % 97,
                  i, i + 1, i % 3 == 0 ? 1 : 2);
    xml += app;
  }
  xml += "</apps></ptx>";
  return plat::Utf8ToUtf16(xml);
}

// A machine with the service double holding the rules.
struct Machine {
  explicit Machine(std::size_t count) { served.service().PutSettings(SettingsWithPrograms(count)); }

  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  ptxtest::ServedService<> served;
};

ATL::CComPtr<IHvFWConfigCollection> LoadPrograms(CPtxApiSettings& settings) {
  ATL::CComPtr<ATL::CComObject<CHvFWApplicationRuleCollection>> made;
  CreateAttachedConfigObject(&settings, made);
  return ATL::CComPtr<IHvFWConfigCollection>(made);
}

// The machine with a root read and its program rules loaded.
struct LoadedMachine : Machine {
  explicit LoadedMachine(std::size_t count) : Machine(count) {}

  CPtxRefPtr<CPtxApiSettings> settings = CPtxApiSettings::Create();
  ATL::CComPtr<IHvFWConfigCollection> programs = LoadPrograms(*settings);
};

// The items of the collection, walked one by one; `last` holds the last one.
std::size_t Walk(IHvFWConfigCollection* programs, ATL::CComPtr<IHvConfig>& last) {
  ATL::CComPtr<IUnknown> unknown;
  programs->get__NewEnum(&unknown);
  ATL::CComPtr<IEnumVARIANT> walk;
  unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk));
  std::size_t walked = 0;
  for (;;) {
    ATL::CComVariant item;
    if (walk->Next(1, &item, nullptr) != S_OK) break;
    ++walked;
    last.Release();
    item.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&last));
  }
  return walked;
}

void BM_ApiRulesLoad(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Machine machine(count);
  for (auto _ : state) {
    auto settings = CPtxApiSettings::Create();
    const auto programs = LoadPrograms(*settings);
    LONG loaded = 0;
    programs->Count(&loaded);
    if (static_cast<std::size_t>(loaded) != count) state.SkipWithError("not every rule was loaded");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ApiRulesLoad)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ApiRulesEnumerate(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoadedMachine machine(count);
  for (auto _ : state) {
    ATL::CComPtr<IHvConfig> last;
    if (Walk(machine.programs, last) != count) state.SkipWithError("not every rule was walked");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ApiRulesEnumerate)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ApiRulesChangeOneAndApply(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  LoadedMachine machine(count);
  ATL::CComPtr<IHvConfig> last;
  Walk(machine.programs, last);
  LONG permission = 0;
  for (auto _ : state) {
    LONG result = 0;
    last->SetValue(3, ATL::CComVariant(permission++ % 3), &result);
    last->Apply(&result);
    if (result != 0x06020000) state.SkipWithError("the change was not applied");
    machine.served.service().ForgetCalls();  // the double keeps no history of the pushes
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ApiRulesChangeOneAndApply)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The four steps as a script runs them.
void BM_ApiRulesWholeRound(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Machine machine(count);
  for (auto _ : state) {
    auto settings = CPtxApiSettings::Create();
    const auto programs = LoadPrograms(*settings);
    ATL::CComPtr<IHvConfig> last;
    if (Walk(programs, last) != count) state.SkipWithError("not every rule was walked");
    LONG result = 0;
    last->SetValue(3, ATL::CComVariant(1), &result);
    programs->Apply(&result);
    last->Apply(&result);
    if (result != 0x06020000) state.SkipWithError("the change was not applied");
    machine.served.service().ForgetCalls();  // the double keeps no history of the pushes
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ApiRulesWholeRound)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
