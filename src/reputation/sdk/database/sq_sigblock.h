// Signature blocks ahead of a database's data: a 20-byte header ("SqSB", the block's size,
// its entry count; little-endian) and entries of 1,044 bytes that each begin with "SqSE".
// Only their shape is checked here, never a signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr std::uint64_t kSigBlockHeaderSize = 20;
inline constexpr std::uint64_t kSigEntrySize = 1044;
inline constexpr unsigned char kSigBlockStartTag[] = {'S', 'q', 'S', 'B'};
inline constexpr unsigned char kSigEntryTag[] = {'S', 'q', 'S', 'E'};
inline constexpr std::size_t kSigTagSize = sizeof kSigBlockStartTag;

}  // namespace sqsdk

// Looks for a signature block in the first source given: the buffer (`value` bytes long),
// the stream (from its position), the file at `path` or the open descriptor (from its
// position; for both `value` moves the block further in). Returns the block's size for a
// valid block, 0 when there is none, -1 for an invalid block or an error. A buffer of fewer
// than 20 bytes gives -1 while they agree with "SqSB" (more may complete a block), else 0.
// The file and stream forms check the claimed size against what the source holds before
// they read the block; they hand the block's copy out through `out_block` (when asked) for
// a valid block, and leave the stream's or descriptor's position where it was.
std::int64_t _check_sigblock(sq_handle* handle, const int* descriptor, std::FILE* stream, const char* path,
                             const unsigned char* buffer, std::int64_t value,
                             std::unique_ptr<unsigned char[]>* out_block) noexcept;

// The buffer form.
std::int64_t _check_sigblock_buffer(sq_handle* handle, const unsigned char* bytes, std::int64_t length) noexcept;
