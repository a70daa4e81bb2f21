// A database download of 256 MiB from a list server on loopback into a file: the answer
// streamed in receives of at most 5,119 bytes into a temporary file that then takes the
// target's place. The counters give the resident memory before the first download and its
// growth across all of them (a streamed download keeps it flat). The target's folder is
// PTX_BENCH_DIR, else /dev/shm (so that the disk's speed does not hide the download's), else
// the temporary folder.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/tests/database/list_server.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kPieces = 4096;  // 256 MiB

// The process's resident memory in KiB (VmRSS).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::filesystem::path BenchFolder() {
  if (const char* chosen = std::getenv("PTX_BENCH_DIR")) return chosen;
  if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

void BM_DatabaseDownload256MiB(benchmark::State& state) {
  SQ_Init();
  sq_handle* handle = nullptr;
  SQ_HandleCreate(&handle, "serial-1", "client-1", "Product", "1.0");
  sdktest::ListServer server;
  server.Answer({.body = {std::string(kPiece, 'd')}, .repeat = kPieces});
  const std::string target = (BenchFolder() / ("sq-bench-" + std::to_string(getpid()) + ".dat")).string();
  sq_download_info info;
  info.handle = handle;
  std::strcpy(info.serverHost, "127.0.0.1");
  info.serverPort = server.port();
  info.databaseType = 1;

  const long before = ResidentKiB();
  long largest = before;
  for (auto _ : state) {
    const int result = sq_database_download_func_default(target.c_str(), -2, &info);
    if (result != 1) state.SkipWithError("the download failed");
    largest = std::max(largest, ResidentKiB());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["rss_growth_MiB"] = static_cast<double>(largest - before) / 1024;
  std::filesystem::remove(target);
  SQ_HandleDestroy(&handle);
  SQ_Cleanup();
}

}  // namespace

BENCHMARK(BM_DatabaseDownload256MiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
