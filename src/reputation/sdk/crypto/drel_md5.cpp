/*
 * Implements MD5 on the shared block bookkeeping: Init, then Update, then Final for data of any
 * length. Drel_Md5String hashes a terminated text and copies up to 16 digest bytes out. Texts
 * under 56 bytes go through Md5OneBlock, which builds the single padded block directly and calls
 * the same transform. Longer texts go through a context.
 */
#include "reputation/sdk/crypto/drel_md5.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/crypto/digest_blocks.h"

namespace {

using drel::detail::RotateLeft;

// Per step: the sine constant, the shift and the index of the message word.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr int Md5WordIndex(int step) {
  switch (step / 16) {
    case 0: return step;
    // Step 16 reads word 1, step 32 reads word 5 ((3 * 32 + 5) % 16), and step 48 reads word 0.
    case 1: return (5 * step + 1) % 16;
    case 2: return (3 * step + 5) % 16;
    default: return (7 * step) % 16;
  }
}

// The digest of fewer than 56 bytes: the bytes, the pad byte and the bit count in one block.
void Md5OneBlock(const unsigned char* bytes, std::size_t length, unsigned char digest[16]) {
  std::uint32_t words[16] = {};
  std::memcpy(words, bytes, length);
  // Under 56 bytes, the pad byte at index length is at most 55, so it stays clear of the bit count
  // in word 14. Word 15, the high word of the count, stays 0.
  reinterpret_cast<unsigned char*>(words)[length] = 0x80;
  // On big-endian hosts the words read above hold bytes in the wrong order, so words 0 to 13 are
  // reloaded as little-endian. Word 14 is set after this as a number.
  if constexpr (std::endian::native != std::endian::little)
    for (int i = 0; i < 14; ++i) words[i] = drel::LoadLe32(reinterpret_cast<const unsigned char*>(&words[i]));
  // A 3-byte text has the pad byte at index 3 and 24 here.
  words[14] = static_cast<std::uint32_t>(length * 8);
  std::uint32_t state[4] = {drel::detail::kInitialState[0], drel::detail::kInitialState[1],
                            drel::detail::kInitialState[2], drel::detail::kInitialState[3]};
  Drel_Md5Transform(state, words);
  for (int i = 0; i < 4; ++i) drel::StoreLe32(digest + 4 * i, state[i]);
}

drel::detail::DigestParts Md5Parts(Drel_Md5Context* context) {
  return {context->count, context->state, context->block};
}

}  // namespace

extern "C" {

void Drel_Md5Transform(uint32_t state[4], const uint32_t words[16]) noexcept {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  for (int step = 0; step < 64; ++step) {
    std::uint32_t f;
    switch (step / 16) {
      case 0: f = d ^ (b & (c ^ d)); break;  // (b & c) | (~b & d)
      case 1: f = c ^ (d & (b ^ c)); break;  // (d & b) | (~d & c)
      case 2: f = b ^ c ^ d; break;
      default: f = c ^ (b | ~d); break;
    }
    const std::uint32_t rotated =
        RotateLeft(a + f + kSine[step] + words[Md5WordIndex(step)], kMd5Shift[step / 16][step % 4]);
    a = d;
    d = c;
    c = b;
    // Unlike MD4, the new b is the rotated sum added to the old b.
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Drel_Md5Init(Drel_Md5Context* context) noexcept { drel::detail::DigestInit(Md5Parts(context)); }

void Drel_Md5Update(Drel_Md5Context* context, const void* bytes, uint32_t length) noexcept {
  drel::detail::DigestUpdate(Md5Parts(context), static_cast<const unsigned char*>(bytes), length, Drel_Md5Transform);
}

void Drel_Md5Final(unsigned char digest[16], Drel_Md5Context* context) noexcept {
  drel::detail::DigestFinal(digest, Md5Parts(context), Drel_Md5Transform);
}

void Drel_Md5String(const char* text, unsigned char* out, size_t n) noexcept {
  if (text == nullptr || out == nullptr) return;
  const std::size_t length = std::strlen(text);
  unsigned char digest[16];
  // Fewer than 56 bytes leave room for the pad byte and the 8-byte count in one block.
  if (length < 56) {
    // Most texts (host names, keys of the lists) fit one padded block.
    Md5OneBlock(reinterpret_cast<const unsigned char*>(text), length, digest);
  } else {
    Drel_Md5Context context;
    Drel_Md5Init(&context);
    Drel_Md5Update(&context, text, static_cast<uint32_t>(length));
    Drel_Md5Final(digest, &context);
  }
  // Copies only the first n bytes when n is below 16. It never writes more than 16.
  std::memcpy(out, digest, n < sizeof digest ? n : sizeof digest);
}

}  // extern "C"
