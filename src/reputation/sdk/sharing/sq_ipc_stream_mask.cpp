#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kStreamMask = SQ_IPC_STREAM_MASK;
constexpr auto kStreamMaskByte = static_cast<unsigned char>(kStreamMask);
static_assert(kStreamMask == kStreamMaskByte * 0x01010101u, "the mask's four bytes must be equal");

}  // namespace

// With four equal bytes, the 32-bit mask of a whole group and the low byte of the rest are
// the same byte on every byte.
extern "C" int sq_ipc_stream_mask(void* bytes, uint64_t length, int mode) noexcept {
  if (bytes == nullptr || (mode != SQ_IPC_STREAM_MASK_APPLY && mode != SQ_IPC_STREAM_MASK_REMOVE)) return 0;
  auto* p = static_cast<unsigned char*>(bytes);
  for (uint64_t i = 0; i < length; ++i) p[i] ^= kStreamMaskByte;
  return 1;
}
