// The unit of the SDK's times and intervals: microseconds.
#pragma once

#include <cstdint>

namespace drel {

inline constexpr std::int64_t kMicrosPerSecond = 1000000;

}  // namespace drel
