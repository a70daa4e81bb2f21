/*
 * Feeds bytes through 64-byte blocks for the MD4 and MD5 digests, which share this code and differ
 * only in the transform passed in. DigestInit resets the bit count and loads the initial state.
 * DigestUpdate fills the context's partial block, hashing each full block as it completes.
 * DigestFinal pads the message, appends its bit count and writes out the state. The three work on
 * one DigestParts view of the caller's context, in that order.
 */
#include "reputation/sdk/crypto/digest_blocks.h"

#include <cstring>

namespace drel::detail {
namespace {

// Builds the 16 message words from the bytes least significant byte first, so the words are the
// same on any host byte order.
void TransformBlock(const DigestParts& parts, const unsigned char* block, BlockTransform transform) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    const unsigned char* p = block + 4 * i;
    words[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  transform(parts.state, words);
}

void StoreLittleEndian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void DigestInit(const DigestParts& parts) {
  parts.count[0] = parts.count[1] = 0;
  std::memcpy(parts.state, kInitialState, sizeof kInitialState);
}

void DigestUpdate(const DigestParts& parts, const unsigned char* bytes, std::uint32_t length, BlockTransform transform) {
  // Bytes already waiting in the partial block: the byte count, taken from the low word of the bit
  // count, modulo 64.
  std::uint32_t position = (parts.count[0] >> 3) & 63;
  const std::uint32_t bits = length << 3;
  parts.count[0] += bits;
  // The low word wrapped, so carry one into the high word. length >> 29 then adds the top three
  // bits of the length that the shift by 3 dropped.
  if (parts.count[0] < bits) ++parts.count[1];
  parts.count[1] += length >> 29;

  std::uint32_t done = 0;
  const std::uint32_t room = 64 - position;
  if (length >= room) {
    std::memcpy(parts.block + position, bytes, room);
    TransformBlock(parts, parts.block, transform);
    // Hashes whole 64-byte blocks straight from the input. For example, with position 60 and
    // length 10, room is 4, so 4 bytes complete the block and the 6 left over go to the start of
    // the block.
    for (done = room; done + 63 < length; done += 64) TransformBlock(parts, bytes + done, transform);
    position = 0;
  }
  if (length > done) std::memcpy(parts.block + position, bytes + done, length - done);
}

void DigestFinal(unsigned char digest[16], const DigestParts& parts, BlockTransform transform) {
  unsigned char length[8];
  // The count is taken before padding, because the two DigestUpdate calls below add the padding to
  // it.
  StoreLittleEndian(length, parts.count[0]);
  StoreLittleEndian(length + 4, parts.count[1]);
  const std::uint32_t position = (parts.count[0] >> 3) & 63;
  static constexpr unsigned char kPadding[64] = {0x80};
  // Pads to 56 bytes modulo 64 so the 8 count bytes end a block. Position 10 takes 46 bytes;
  // position 60 takes 60 bytes and ends in the next block.
  DigestUpdate(parts, kPadding, position < 56 ? 56 - position : 120 - position, transform);
  DigestUpdate(parts, length, 8, transform);
  for (int i = 0; i < 4; ++i) StoreLittleEndian(digest + 4 * i, parts.state[i]);
}

}  // namespace drel::detail
