// Reading and saving the runtime settings file with n program rules and n IP rules
// (1,000, 10,000 and 100,000 each), on a machine root of its own in a temporary folder.
// A read deciphers, checks and parses the file and builds the model; a save rebuilds the
// XML, copies the old file to its backup and writes the new one, both flushed to disk.
#include "shared/net/net_address.h"
#include "shared/settings/ptx_settings.h"

#include <win32/files/machine.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A machine root for one benchmark, removed at its end.
class BenchRoot {
 public:
  BenchRoot() : path_(std::filesystem::temp_directory_path() / ("ptx-bench-settings-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
    plat::SetMachineRoot(path_);
  }
  ~BenchRoot() { std::filesystem::remove_all(path_); }

 private:
  std::filesystem::path path_;
};

std::u16string Number(std::size_t n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// Writes the runtime settings file with `rules` program rules and IP rules.
void WriteSettingsFile(std::size_t rules) {
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  settings.ReadFromXml(u"<ptx></ptx>", false);
  for (std::size_t i = 0; i < rules; ++i) {
    Md5Hash hash{};
    for (std::size_t b = 0; b < sizeof(i); ++b) hash[b] = static_cast<BYTE>(i >> (8 * b));
    auto app = CPTXAppRule::CreateForPathAndHash(u"C:\\Program Files\\Vendor " + Number(i) + u"\\program.exe",
                                                 PERMISSION_FULL, 0, hash);
    app->productName = u"Product " + Number(i);
    app->tcpPublicPorts.Add(443);
    settings.appRules.push_back(std::move(app));

    auto ip = std::make_unique<CPTXIPRule>();
    const std::u16string address = u"10." + Number(i >> 16 & 0xFF) + u"." + Number(i >> 8 & 0xFF) + u"." + Number(i & 0xFF);
    ResolveHostAddress(address.c_str(), false, &ip->fromAddress);
    ip->toAddress = ip->fromAddress;
    ip->accessLevel = i % 2 == 0 ? NETWORK_TYPE_HOME : NETWORK_TYPE_BANNED;
    ip->description = u"rule " + Number(i);
    settings.ipRules.push_back(std::move(ip));
  }
  if (FAILED(settings.Save(0, 0, FALSE))) std::fprintf(stderr, "cannot write the settings file\n");
}

void BM_ReadSettingsFile(benchmark::State& state) {
  const BenchRoot root;
  WriteSettingsFile(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
    if (FAILED(settings.Read()) || settings.appRules.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("the settings file was not read");
    benchmark::DoNotOptimize(settings.ipRules.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ReadSettingsFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveSettingsFile(benchmark::State& state) {
  const BenchRoot root;
  WriteSettingsFile(static_cast<std::size_t>(state.range(0)));
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  if (FAILED(settings.Read())) state.SkipWithError("the settings file was not read");
  for (auto _ : state) {
    if (FAILED(settings.Save(0, 0, FALSE))) state.SkipWithError("the settings file was not saved");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_SaveSettingsFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
