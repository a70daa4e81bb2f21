// Our SHA-1 against OpenSSL's on a 64 MiB buffer. BM_Sha1Ratio reports how many times
// longer ours takes ("ours_per_openssl").
#include "shared/crypto/sha1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <vector>

namespace {

// 64 << 20 = 67,108,864 bytes.
constexpr std::size_t kBufferSize = std::size_t{64} << 20;

const std::vector<BYTE>& Buffer() {
  // Filled on the first call, so the first timed hash of whichever benchmark runs first also pays
  // for filling 64 MiB.
  static const std::vector<BYTE> buffer = [] {
    std::vector<BYTE> bytes(kBufferSize);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<BYTE>(k * 131 + (k >> 11));
    return bytes;
  }();
  return buffer;
}

void HashOurs(BYTE* digest) {
  Fennrock::CSHA1 sha;
  // The cast to UINT32 keeps the full length, since 64 MiB is below 4 GiB.
  sha.Update(Buffer().data(), static_cast<UINT32>(Buffer().size()));
  sha.Final();
  sha.GetHash(digest);
}

void HashOpenSsl(BYTE* digest) {
  unsigned int length = 0;
  // The one-shot digest writes 20 bytes for SHA-1, which is why callers pass a 20-byte array.
  EVP_Digest(Buffer().data(), Buffer().size(), digest, &length, EVP_sha1(), nullptr);
}

template <void (*Hash)(BYTE*)>
void BM_Sha1(benchmark::State& state) {
  BYTE digest[20];
  for (auto _ : state) {
    Hash(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferSize));
}
BENCHMARK_TEMPLATE(BM_Sha1, HashOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sha1, HashOpenSsl)->Unit(benchmark::kMillisecond);

// Times a single hash with steady_clock, independently of the benchmark's own timer.
double Seconds(void (*hash)(BYTE*)) {
  BYTE digest[20];
  const auto start = std::chrono::steady_clock::now();
  hash(digest);
  benchmark::DoNotOptimize(digest);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sha1Ratio(benchmark::State& state) {
  double ours = 0;
  double openssl = 0;
  // Both hashes run once per iteration, so the sums cover equal counts; e.g. 0.30 s against 0.10 s
  // gives a ratio of 3.
  for (auto _ : state) {
    ours += Seconds(HashOurs);
    openssl += Seconds(HashOpenSsl);
  }
  // Reports 0 instead of dividing by zero.
  state.counters["ours_per_openssl"] = openssl > 0 ? ours / openssl : 0;
}
BENCHMARK(BM_Sha1Ratio)->Unit(benchmark::kMillisecond);

}  // namespace
