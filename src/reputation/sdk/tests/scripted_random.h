// A random source that hands out the numbers a test scripts and counts the draws.
#pragma once

#include <cstdint>
#include <deque>

#include "reputation/sdk/base/drel_random.h"

namespace sdktest {

class ScriptedRandom final : public drel::RandomSource {
 public:
  bool Bits32(std::uint32_t& out) override {
    ++draws32;
    if (fail32 || bits32.empty()) return false;
    out = bits32.front();
    bits32.pop_front();
    return true;
  }
  std::uint32_t Bits15() override {
    ++draws15;
    const std::uint32_t value = bits15.empty() ? 0 : bits15.front();
    if (!bits15.empty()) bits15.pop_front();
    return value;
  }

  bool fail32 = false;
  std::deque<std::uint32_t> bits32;
  std::deque<std::uint32_t> bits15;
  int draws32 = 0;
  int draws15 = 0;
};

// The 32 bits that the 32-bit road scales to `draw`.
inline std::uint32_t Bits32For(std::uint32_t draw) {
  return static_cast<std::uint32_t>(((static_cast<std::uint64_t>(draw) << 32) + 65534) / 65535);
}

}  // namespace sdktest
