// The firewall's telemetry event for one reputation-checked connection,
// "firewall_validate_connection", sent through the analytics library as the engine sends
// it: one collector object created per record (the legacy transport), here the
// collector stand-in the installer places and registers. Beside it, the same event when
// no collector is registered and the null transport drops it. Each run is a machine root
// of its own.
#include <benchmark/benchmark.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <telemetry/stand_in.h>

#include "messagebus/telemetry/ptx_telemetry.h"
#include "shared/base/init_com.h"

#include <string>
#include <vector>

namespace {

// The collector stand-in installed into the maker's shared folder; registered when asked.
class InstalledCollector {
 public:
  explicit InstalledCollector(bool registered)
      : library_(LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_TELEMETRY_COLLECTOR),
                                                      u"C:\\Program Files (x86)\\Halvex\\Karvell", u"HvTelemetry.dll")
                                  .c_str())) {
    if (!registered || library_ == nullptr) return;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllRegisterServer"));
    if (registerServer != nullptr) registerServer();
  }
  std::size_t Records() const {
    std::vector<std::u16string> records;
    auto read = reinterpret_cast<telemetry_stand_in::RecordsFn>(
        GetProcAddress(library_.get(), telemetry_stand_in::kRecordsExport));
    if (read != nullptr) read(&records);
    return records.size();
  }

 private:
  ptxtest::UniqueLibrary library_;
};

void ValidateConnections(benchmark::State& state, bool registered) {
  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  InstalledCollector collector(registered);
  CPtxTelemetry telemetry;
  const std::u16string paths[] = {u"C:\\Program Files\\Browser\\chrome.exe", u"C:\\Apps\\mail.exe"};
  std::size_t i = 0;
  for (auto _ : state) {
    telemetry.ReportValidateConnection(i % 2 == 0, i % 3 == 0, paths[i % 2]);
    ++i;
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  if (registered && collector.Records() != i) state.SkipWithError("the collector did not keep every event");
}

void BM_ValidateConnectionThroughCollector(benchmark::State& state) { ValidateConnections(state, true); }
void BM_ValidateConnectionNullTransport(benchmark::State& state) { ValidateConnections(state, false); }

BENCHMARK(BM_ValidateConnectionThroughCollector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateConnectionNullTransport)->Unit(benchmark::kMicrosecond);

}  // namespace
