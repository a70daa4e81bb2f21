// Process-wide state of the SDK between SQ_Init and SQ_Cleanup.
#pragma once

#include <cstdint>

#include "reputation/sdk/threads/drel_mutex.h"

namespace sqsdk {

// Init flags.
inline constexpr std::uint32_t kInitLogLock = 0x1;
inline constexpr std::uint32_t kInitMemTrack = 0x2;
inline constexpr std::uint32_t kInitMmapTrack = 0x4;
inline constexpr std::uint32_t kInitSslCompat = 0x8;
inline constexpr std::uint32_t kInitIpc = 0x10;
inline constexpr std::uint32_t kInitSqCache = 0x400;

std::uint32_t InitFlags();

// The process-wide trace lock; null outside SQ_Init .. SQ_Cleanup.
Drel_Mutex* TraceLock();

}  // namespace sqsdk
