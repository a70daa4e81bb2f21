// The push of settings with as many program rules as IP rules (1,000, 10,000 and 100,000
// of each) into the stand-in firewall core: the first push into a core without policies,
// and the repeat push of unchanged settings that every settings change pays. The IP rules
// cycle through the four network types, so a quarter of them are banned ranges with a
// rule each and the rest fill the trusted, standard and reputation match lists.
//
// Once a push has settled the stand-in saves the tree under the machine root: what that
// save costs after a push (the tree written as text under the core's lock, which a push
// arriving meanwhile waits for, then the file written and renamed over the old one), and
// the part under the lock alone.
#include <benchmark/benchmark.h>

#include <hvxfire/stand_in_control.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <cstdio>
#include <memory>

#include "firecore/tests/engine_double.h"
#include "shared/settings/ptx_settings.h"

namespace {

constexpr char16_t kKarvellFolder[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";

// A machine root with the stand-in core installed where the bridge looks for it.
struct Machine {
  Machine() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVXFWCTL_LIBRARY), kKarvellFolder, u"hvxfwctl.dll");
    ptxtest::UniqueKey key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                    nullptr, key.put(), nullptr);
    const auto bytes = ptxtest::Utf16Bytes(std::u16string(kKarvellFolder) + u'\0');
    RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  ptxtest::ScopedMachineRoot root;
};

std::unique_ptr<CPTXSettings> MakeSettings(std::size_t count) {
  auto settings = std::make_unique<CPTXSettings>(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  for (std::size_t i = 0; i < count; ++i) {
    auto app = std::make_unique<CPTXAppRule>();
    wchar_t path[64];
    std::swprintf(path, 64, L"C:\\Programs\\program%zu.exe", i);
    app->path.assign(path, path + std::wcslen(path));
    for (std::size_t b = 0; b < 8; ++b) app->md5Hash[b] = static_cast<BYTE>(i >> (8 * (b % 4)));
    app->md5Hash[15] = 0x5A;
    app->permission = i % 3 == 0 ? PERMISSION_OUTBOUND_ONLY : PERMISSION_FULL;
    settings->appRules.push_back(std::move(app));

    auto ip = std::make_unique<CPTXIPRule>();
    ip->accessLevel = static_cast<DWORD>(i % 4);
    ip->sqFlag = i % 8 == 2 ? 1 : 0;
    ip->fromAddress.family = 2;
    ip->toAddress.family = 2;
    const BYTE address[4] = {static_cast<BYTE>(11 + (i >> 16) % 200), static_cast<BYTE>(i >> 8), static_cast<BYTE>(i),
                             0};
    std::copy(address, address + 4, ip->fromAddress.address);
    std::copy(address, address + 4, ip->toAddress.address);
    ip->toAddress.address[3] = 255;
    settings->ipRules.push_back(std::move(ip));
  }
  return settings;
}

void Push(benchmark::State& state, bool first) {
  firecore_test::EngineDouble bridge;
  bridge.sqEnabled = TRUE;
  if (!bridge.Init()) {
    state.SkipWithError("the stand-in core could not be bound");
    return;
  }
  const auto settings = MakeSettings(static_cast<std::size_t>(state.range(0)));
  if (!bridge.PushSettings(*settings, true)) state.SkipWithError("the push failed");
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      bridge.DeletePolicies();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(bridge.PushSettings(*settings, false));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
  bridge.DeletePolicies();
  bridge.Uninit();
}

void BM_FirstPush(benchmark::State& state) { Push(state, true); }
void BM_RepeatPush(benchmark::State& state) { Push(state, false); }

// The control of the stand-in core that the bridge has loaded.
hvxfwctl::ITestControl* LoadedControl() {
  const HMODULE library = GetModuleHandleW((std::u16string(kKarvellFolder) + u"\\hvxfwctl.dll").c_str());
  const auto get =
      library != nullptr ? reinterpret_cast<hvxfwctl::GetControlFn>(GetProcAddress(library, hvxfwctl::kControlExport))
                         : nullptr;
  hvxfwctl::ITestControl* control = nullptr;
  return get != nullptr && get(&control) == 0 ? control : nullptr;
}

// The save after each repeat push (`underLock`: only the tree written as text).
void Save(benchmark::State& state, bool underLock) {
  firecore_test::EngineDouble bridge;
  bridge.sqEnabled = TRUE;
  hvxfwctl::ITestControl* control = bridge.Init() ? LoadedControl() : nullptr;
  if (control == nullptr) {
    state.SkipWithError("the stand-in core could not be bound");
    return;
  }
  const auto settings = MakeSettings(static_cast<std::size_t>(state.range(0)));
  if (!bridge.PushSettings(*settings, true)) state.SkipWithError("the push failed");
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bridge.PushSettings(*settings, false);
    state.ResumeTiming();
    if (underLock) {
      bytes = control->Snapshot().size();
    } else if (control->SaveChanges() != ERROR_SUCCESS) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  if (underLock) state.counters["tree_bytes"] = static_cast<double>(bytes);
  control->Release();
  bridge.DeletePolicies();
  bridge.Uninit();
}

void BM_SaveAfterPush(benchmark::State& state) { Save(state, false); }
void BM_SaveAfterPushUnderLock(benchmark::State& state) { Save(state, true); }

BENCHMARK(BM_FirstPush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatPush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAfterPush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAfterPushUnderLock)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// The machine root lives while the benchmarks run and goes before the platform's own
// state is destroyed at exit.
int main(int argc, char** argv) {
  const Machine machine;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
