#include "reputation/sdk/base/drel_counter.h"

#include <win32/threads/clock.h>

#include "reputation/sdk/base/drel_time_units.h"

namespace {

// One count per 100 ns, as the platform's performance counter.
constexpr std::int64_t kFrequency = 10000000;
constexpr std::int64_t kNanosPerCount = 1000000000 / kFrequency;

}  // namespace

extern "C" {

int64_t Drel_CounterNow(void) noexcept {
  const auto reading = static_cast<std::int64_t>(plat::GetClock().MonotonicNanos() / kNanosPerCount);
  return reading > 0 ? reading : -1;
}

int64_t Drel_CounterFrequency(void) noexcept { return kFrequency; }

int Drel_CounterAddMicros(int64_t* reading, int64_t microseconds) noexcept {
  if (reading == nullptr) return 0;
  // Unsigned arithmetic: a reading moved past the end of the range wraps.
  std::uint64_t counts;
  if (microseconds >= drel::kMicrosPerSecond || microseconds <= -drel::kMicrosPerSecond)
    counts = static_cast<std::uint64_t>(microseconds / drel::kMicrosPerSecond) * static_cast<std::uint64_t>(kFrequency);
  else
    counts = static_cast<std::uint64_t>(microseconds * kFrequency / drel::kMicrosPerSecond);
  *reading = static_cast<std::int64_t>(static_cast<std::uint64_t>(*reading) + counts);
  return 1;
}

int64_t Drel_CounterDiffMicros(int64_t a, int64_t b) noexcept {
  // Exact: the difference of two readings times 10^6 fits 128 bits.
  const __int128 difference = static_cast<__int128>(a) - b;
  const __int128 micros = difference * drel::kMicrosPerSecond / kFrequency;
  if (micros > INT64_MAX) return INT64_MAX;
  if (micros < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(micros);
}

}  // extern "C"
