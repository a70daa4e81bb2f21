// Throughput of the settings stream cipher, one and six rounds, on a 1 MiB buffer.
#include "shared/crypto/settings_cipher.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using CipherRun = int (CSettingsCipher::*)(const BYTE*, BYTE*, DWORD);

// Instantiated once per member function, so Encipher and Decipher share this body; the range
// argument is the round count, 1 or 6.
template <CipherRun Run>
void BM_SettingsCipher(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  std::vector<BYTE> buffer(1 << 20, 0x5A);
  for (auto _ : state) {
    // The cipher is built inside the loop, so each timed iteration includes its construction as
    // well as the 1 MiB pass.
    CSettingsCipher cipher(kRegistryValueKey, kGuidKeyLength, rounds);
    (cipher.*Run)(buffer.data(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Input and output are the same buffer, so each iteration ciphers the previous iteration's
    // output.
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK_TEMPLATE(BM_SettingsCipher, &CSettingsCipher::Encipher)->Arg(1)->Arg(6);
BENCHMARK_TEMPLATE(BM_SettingsCipher, &CSettingsCipher::Decipher)->Arg(1)->Arg(6);

}  // namespace
