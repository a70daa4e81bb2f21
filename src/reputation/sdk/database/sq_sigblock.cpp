/*
 * Decides whether data begins with a signature block, whether it comes from a memory buffer, a
 * stream or a file. Results are the block's size when it is valid, 0 when the start tag is absent,
 * and -1 when reading fails or the block is short or invalid. The header holds the start tag, a
 * little-endian 32-bit size at offset 4 and an entry count at offset 8. Each entry follows the
 * header, kSigEntrySize bytes long, and must begin with the entry tag. The file and stream paths
 * can hand a validated block to the caller.
 */
#include "reputation/sdk/database/sq_sigblock.h"

#include <algorithm>
#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/database/sq_sigblock_source.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Checks a tagged block: `present` bytes of it are at `block`, and its source holds
// `available` bytes from its start. Entries are read only within the claimed size, which
// by then lies within what is present.
std::int64_t ValidateSigBlock(sq_handle* handle, const unsigned char* block, std::uint64_t present, std::uint64_t available) {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Signature block found, performing quick sanity check");
  const std::uint64_t size = SigBlockClaimedSize(block);
  // The claimed size must fit both the source and the bytes actually in memory before any entry is
  // read.
  if (size > available || size > present) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "Signature block size > total size");
    return -1;
  }
  if (size < kSigBlockHeaderSize) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "Signature block size (%llu bytes) is smaller than its header",
             static_cast<unsigned long long>(size));
    return -1;
  }
  const std::uint64_t count = drel::LoadLe32(block + 8);
  // Computed in 64 bits from a 32-bit count. Example: with a count of 3 the block needs
  // kSigBlockHeaderSize + 3 * kSigEntrySize bytes within its claimed size.
  if (kSigBlockHeaderSize + kSigEntrySize * count > size) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "Signature block entries (%llu) reach past its end",
             static_cast<unsigned long long>(count));
    return -1;
  }
  bool valid = true;
  // Every entry is checked even after a bad one, so each bad entry gets its own trace.
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    if (std::memcmp(block + kSigBlockHeaderSize + kSigEntrySize * entry, kSigEntryTag, kSigTagSize) != 0) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "Invalid signature entry");
      valid = false;
    }
  }
  if (!valid) return -1;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Signature block is valid");
  return static_cast<std::int64_t>(size);
}

std::int64_t NoSigBlock(sq_handle* handle, std::int64_t result) {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "No signature block found");
  return result;
}

std::int64_t CheckSigBlockBuffer(sq_handle* handle, const unsigned char* bytes, std::int64_t length) {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Checking buffer for signature block");
  if (length < 0) return NoSigBlock(handle, -1);
  const auto available = static_cast<std::uint64_t>(length);
  if (available < kSigBlockHeaderSize) {
    // Too short to tell: while the bytes may still become a block's header, wait for more.
    const std::size_t compared = static_cast<std::size_t>(std::min<std::uint64_t>(available, kSigTagSize));
    if (compared > 0 && std::memcmp(bytes, kSigBlockStartTag, compared) != 0) return NoSigBlock(handle, 0);
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Incomplete signature block header");
    return -1;
  }
  if (std::memcmp(bytes, kSigBlockStartTag, kSigTagSize) != 0) return NoSigBlock(handle, 0);
  // A buffer's bytes are all in memory, so the same length serves as both present and available.
  return ValidateSigBlock(handle, bytes, available, available);
}

}  // namespace

namespace sqsdk {

std::uint64_t SigBlockClaimedSize(const unsigned char* header) noexcept { return drel::LoadLe32(header + 4); }

// A claimed size is plausible when it covers at least the header and fits in what the source
// holds.
bool SigBlockSizePlausible(std::uint64_t claimed, std::uint64_t holds) noexcept {
  return claimed >= kSigBlockHeaderSize && claimed <= holds;
}

}  // namespace sqsdk

std::int64_t _check_sigblock(sq_handle* handle, const int* descriptor, std::FILE* stream, const char* path,
                             const unsigned char* buffer, std::int64_t value,
                             std::unique_ptr<unsigned char[]>* out_block) noexcept {
  // A buffer takes precedence, with `value` as its length. Otherwise a stream is read, and failing
  // that the file, with `value` passed on.
  if (buffer != nullptr) return CheckSigBlockBuffer(handle, buffer, value);
  SigBlockSource source =
      stream != nullptr ? ReadSigBlockFromStream(handle, stream) : ReadSigBlockFromFile(handle, descriptor, path, value);
  if (source.failed) return NoSigBlock(handle, -1);
  if (!source.tagged) return NoSigBlock(handle, 0);
  // Without a loaded block only the header is present, so only a block no larger than its header
  // can pass the size check.
  const std::int64_t result = source.block ? ValidateSigBlock(handle, source.block.get(), SigBlockClaimedSize(source.header), source.holds)
                                           : ValidateSigBlock(handle, source.header, kSigBlockHeaderSize, source.holds);
  // The block goes to the caller only when it validated with a positive size. Otherwise the source
  // keeps it and releases it.
  if (result > 0 && out_block != nullptr) *out_block = std::move(source.block);
  return result;
}

std::int64_t _check_sigblock_buffer(sq_handle* handle, const unsigned char* bytes, std::int64_t length) noexcept {
  // A null buffer is treated as a failed read, not as a missing block.
  if (bytes == nullptr) return NoSigBlock(handle, -1);
  return _check_sigblock(handle, nullptr, nullptr, nullptr, bytes, length, nullptr);
}
