// Formatting a typical log line, and UTF-8 <-> UTF-16 conversion throughput.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_FormatLogLine(benchmark::State& state) {
  char16_t buffer[512];
  for (auto _ : state) {
    const int n = swprintf_s(buffer, u"[%s:%5d] %s failed: 0x%x [%s] (%I64u ms)", u"engine.cpp", 1234,
                             u"CFireCore::PushPolicy", 0x80070005u, u"Access is denied.", 1234567ULL);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatToString(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string line = plat::FormatW(u"[PTXCore] Permission %s received for %s(%d)", u"allow",
                                        u"C:\\Program Files\\App\\app.exe", 4242);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatToString);

std::string SampleUtf8(std::size_t bytes) {
  const std::string sample = "Halvex PTX \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 firewall ";
  std::string text;
  while (text.size() < bytes) text += sample;
  return text;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string text = SampleUtf8(static_cast<std::size_t>(state.range(0)));
  // UTF-16 never needs more code units than the UTF-8 text has bytes, so a buffer of text.size()
  // units always holds the result.
  std::u16string out(text.size(), u'\0');
  for (auto _ : state) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  // Throughput counts the UTF-8 input bytes, the length rounded up to whole samples.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The argument is the minimum input size in bytes: 64, 4096 and 1 MB.
BENCHMARK(BM_Utf8ToUtf16)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Utf16ToUtf8(benchmark::State& state) {
  // The input is the same UTF-8 sample converted, so both directions work on the same text.
  const std::u16string text = plat::MultiByteToWide(SampleUtf8(static_cast<std::size_t>(state.range(0))), CP_UTF8);
  // Each UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair of two units becomes
  // four), so three bytes per unit always suffice.
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    benchmark::DoNotOptimize(n);
  }
  // Bytes are counted on the UTF-16 input, two per unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
