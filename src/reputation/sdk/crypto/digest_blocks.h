// Block bookkeeping shared by the MD4 and MD5 digests: both hash 64-byte blocks of
// little-endian words, count the message in bits and pad the same way.
#pragma once

#include <cstdint>

namespace drel::detail {

using BlockTransform = void (*)(std::uint32_t state[4], const std::uint32_t words[16]);

// The parts of a digest context, wherever its record keeps them.
struct DigestParts {
  std::uint32_t* count;  // two words, bits hashed so far, low word first
  std::uint32_t* state;  // four chaining words
  unsigned char* block;  // 64 bytes
};

inline constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

void DigestInit(const DigestParts& parts);
void DigestUpdate(const DigestParts& parts, const unsigned char* bytes, std::uint32_t length, BlockTransform transform);
// Pads, hashes the bit count and writes the four state words little-endian.
void DigestFinal(unsigned char digest[16], const DigestParts& parts, BlockTransform transform);

inline std::uint32_t RotateLeft(std::uint32_t value, int shift) { return (value << shift) | (value >> (32 - shift)); }

}  // namespace drel::detail
