// The feedback library: feedback_log_event of events of 100 bytes into a memory store (events
// per second), and 16 MB of records sent over loopback TLS by feedback_transmit, until the server
// has read them all (MB/s). The server is the loopback TLS server's sink; the certificate
// files lie on a machine root of the program's own.
#include <benchmark/benchmark.h>
#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/test_pki.h>

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/feedback_state.h"

namespace {

constexpr unsigned int kStoreSize = 20u << 20;
constexpr std::size_t kRecordSize = 16368;
constexpr std::size_t kBatchedBytes = 16u << 20;

ptxtest::ScopedMachineRoot& Root() {
  static ptxtest::ScopedMachineRoot root;
  return root;
}

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Set-up with a memory store, serial number, product id and the client's certificates.
bool Configure() {
  const ptxtest::TestPki& pki = ptxtest::TestPki::Get();
  const auto folder = Root().path() / "C" / "Bench";
  std::filesystem::create_directories(folder);
  Write(folder / "client.crt", pki.Client().CertificatePem());
  Write(folder / "client.key", pki.Client().PrivateKeyPem());
  Write(folder / "ca.crt", pki.Ca().CertificatePem());
  return feedback_setup_ssl() == frc_OK && feedback_setopt_serial_number("SN1", 3) == frc_OK &&
         feedback_setopt_product_id("PRODU", 5) == frc_OK &&
         feedback_set_certs("C:\\Bench\\client.crt", "C:\\Bench\\client.key", "C:\\Bench\\ca.crt") == frc_OK &&
         feedback_setopt_mem_store(kStoreSize) == frc_OK;
}

void BM_LogEvent(benchmark::State& state) {
  ptxtest::LoopbackTlsServer server(ptxtest::LoopbackTlsServer::Sink());
  if (!Configure() || feedback_set_server("localhost", server.port()) != frc_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Events of 100 bytes of data, without extra data: records of 127 bytes.
  const std::string data(100, 'd');
  for (auto _ : state) {
    int result = feedback_log_event(7, data.data(), static_cast<int>(data.size()), nullptr, 0);
    if (result == frc_OVER_MAX_SIZE) {
      // Both halves full: they are sent, and the store goes on in the same buffers.
      state.PauseTiming();
      const int sent = feedback_transmit(0);
      state.ResumeTiming();
      if (sent != frc_OK) {
        state.SkipWithError("transmission failed");
        break;
      }
      result = feedback_log_event(7, data.data(), static_cast<int>(data.size()), nullptr, 0);
    }
    if (result != frc_OK) {
      state.SkipWithError("log failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  feedback_shutdown_ssl();
}
BENCHMARK(BM_LogEvent)->UseRealTime();

// Whois answers from a full cache of 10,000 domains: the lookups go round all of them.
void BM_WhoisCacheHit(benchmark::State& state) {
  if (feedback_setup_ssl() != frc_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<std::string> domains;
  {
    std::shared_lock life(feedback::LibraryLock());
    feedback::State& library = *feedback::StateSlot();
    for (std::size_t i = 0; i < feedback::kWhoisCacheEntries; ++i) {
      domains.push_back("domain" + std::to_string(i) + ".com");
      library.whois.Insert(domains.back(), "Domain Name: " + domains.back() + "\nRegistrar: Bench Registrar\n");
    }
  }
  char buffer[256];
  unsigned int length = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    if (feedback_lookup_whois(domains[next].c_str(), 0, buffer, sizeof buffer, &length) != frc_OK) {
      state.SkipWithError("not found in the cache");
      break;
    }
    benchmark::DoNotOptimize(length);
    if (++next == domains.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  feedback_shutdown_ssl();
}
BENCHMARK(BM_WhoisCacheHit)->UseRealTime();

void BM_Transmit16MB(benchmark::State& state) {
  ptxtest::LoopbackTlsServer server(ptxtest::LoopbackTlsServer::Sink());
  if (!Configure() || feedback_set_server("localhost", server.port()) != frc_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::string data = "bulk";
  const std::string extra(kRecordSize - 9 - 8 - 9 - 10 - 5, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t stored = 0; stored < kBatchedBytes; stored += kRecordSize)
      feedback_log_event(7, data.data(), 4, extra.data(), static_cast<int>(extra.size()));
    state.ResumeTiming();
    if (feedback_transmit(0) != frc_OK) {
      state.SkipWithError("transmission failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatchedBytes));
  feedback_shutdown_ssl();
}
BENCHMARK(BM_Transmit16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
