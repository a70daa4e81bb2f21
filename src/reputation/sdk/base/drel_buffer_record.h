// The byte buffer's record.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/base/drel_buffer.h"

namespace drel {
inline constexpr std::uint32_t kBufferMagic = 0x12345678;
inline constexpr std::uint32_t kBufferDeadMagic = 0xEDCBA987;
inline constexpr std::int32_t kBufferGrain = 256;
}  // namespace drel

// Invariant: 0 <= read <= write <= capacity; the unread bytes are data[read, write).
struct Drel_Buffer {
  std::uint32_t magic = drel::kBufferMagic;
  std::unique_ptr<unsigned char[]> data;
  std::int32_t read = 0;
  std::int32_t write = 0;
  std::int32_t capacity = 0;
};
