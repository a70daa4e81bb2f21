// The SDK's random source. Two roads, as the SDK's home run time offers them: 32 bits from
// the system's generator (which may fail), and the C library's 15-bit numbers (0 to 32,767)
// that callers written for a RAND_MAX of 32,767 scale. Tests install a scripted source.
#pragma once

#include <cstdint>

namespace drel {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // 32 random bits from the system; false when the system gives none.
  virtual bool Bits32(std::uint32_t& out) = 0;
  // A number from 0 to 32,767.
  virtual std::uint32_t Bits15() = 0;
};

// The source in use: the system's unless a test installed another.
RandomSource& GetRandomSource();

// Replaces the source (null restores the system's). The caller keeps ownership and keeps the
// source alive while it is installed.
void SetRandomSource(RandomSource* source);

}  // namespace drel
