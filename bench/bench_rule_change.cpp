// One program rule changed through the running firewall service, across processes, as a
// script of another product does it: the product installed on a machine root of its own,
// the shared service host's console program running the service, this process a client
// of the service's class calling IPTXPublic::UpdateApplicationPermission. The runtime and
// default settings hold `held` program rules before the host starts. Each run sets the
// external permission of one held rule (alternately outbound-only and full, so that every
// call changes it), or of a program not held yet (an import, one by one); the time is that
// of the acknowledged call: the rule is in both settings files when it returns. The
// engine pushes each change to the stand-in firewall core on its own thread, between the
// calls, as it does for any client.
#include <benchmark/benchmark.h>

#include "idl/ptx_service.h"
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"
#include "shared/settings/settings_file_path.h"

#include <atlbase.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <win32/text/utf.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace {

std::u16string BenchProgramPath(std::size_t i) {
  char path[96];
  std::snprintf(path, sizeof path, "C:\\Programs\\Vendor %zu\\program%zu.exe", i % 97, i);
  return plat::Utf8ToUtf16(path);
}

// Settings of the given type holding `count` program rules, saved to their file on the
// root.
bool SaveBenchSettings(DWORD type, std::size_t count) {
  std::string xml = "<ptx version=\"18.8.128\"><settings dirty=\"0\"/><apps>";
  char md5[40];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(md5, sizeof md5, "%032zX", i + 1);
    xml += "<app md5=\"" + std::string(md5) + "\" path=\"" + plat::Utf16ToUtf8(BenchProgramPath(i)) +
           "\" permission=\"" + (i % 3 == 0 ? "1" : "2") + "\"/>";
  }
  xml += "</apps></ptx>";
  const std::unique_ptr<CPTXSettings> settings = CPTXSettings::FromXmlText(std::move(xml), type);
  return settings->appRules.size() == count && SUCCEEDED(settings->Save(0, 0, FALSE));
}

void BM_RuleChangeAcrossProcesses(benchmark::State& state) {
  const auto held = static_cast<std::size_t>(state.range(0));
  const bool import = state.range(1) != 0;
  const ptxtest::ScopedMachineRoot root;
  ptxtest::InstallProduct(root.path());
  if (!SaveBenchSettings(PTX_SETTINGS_DEFAULT, held) || !SaveBenchSettings(PTX_SETTINGS_RUNTIME, held))
    return state.SkipWithError("the settings files could not be written");

  ptxtest::Program host = ptxtest::ConsoleServiceHost(root.path());
  if (!host.Says("HvSvHost: HvPTXSvc RUNNING\n")) return state.SkipWithError(host.Output().c_str());
  {
    const CInitCom com;
    ATL::CComPtr<IPTXPublic> service;
    // The service object answers once the engine holds its settings.
    const bool reached = ptxtest::Eventually([&] {
      service.Release();
      return CoCreateInstance(CLSID_PTXService, nullptr, CLSCTX_LOCAL_SERVER, IID_IPTXPublic,
                              reinterpret_cast<void**>(&service)) == S_OK &&
             service->UpdateApplicationPermission(CComBSTR(BenchProgramPath(0).c_str()), 0,
                                                  static_cast<LONG>(PERMISSION_FULL),
                                                  CComBSTR(u"Bench")) == S_OK;
    });
    if (!reached) return state.SkipWithError(host.Output().c_str());

    const CComBSTR source(u"Bench");
    std::size_t next = held;
    LONG permission = static_cast<LONG>(PERMISSION_OUTBOUND_ONLY);
    for (auto _ : state) {
      const CComBSTR path((import ? BenchProgramPath(next++) : BenchProgramPath(held / 2)).c_str());
      if (service->UpdateApplicationPermission(path, 0, permission, source) != S_OK)
        state.SkipWithError("a call failed");
      permission = static_cast<LONG>(permission == static_cast<LONG>(PERMISSION_FULL) ? PERMISSION_OUTBOUND_ONLY
                                                                                       : PERMISSION_FULL);
    }
  }
  // Each call was acknowledged with the rule in the runtime file (beside the rules the
  // engine adds at its start).
  const CPTXSettings runtime(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
  if (runtime.appRules.size() < held + (import ? static_cast<std::size_t>(state.iterations()) : 0))
    state.SkipWithError("the runtime settings lack the changed rules");
  host.Signal(SIGINT);
  if (!host.Says("HvSvHost: HvPTXSvc STOPPED\n")) state.SkipWithError(host.Output().c_str());
  state.counters["held"] = static_cast<double>(held);
}
BENCHMARK(BM_RuleChangeAcrossProcesses)
    ->ArgNames({"held", "import"})
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({100, 1})
    ->Args({10000, 1})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
