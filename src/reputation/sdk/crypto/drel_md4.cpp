/*
 * Implements MD4 on the shared block bookkeeping: Md4Transform runs the 48 steps on one block, and
 * Md4Parts points the shared routines at the fields of a Drel_MD4Context. The calls are Init, then
 * Update any number of times, then Final. Final also zeroes the context, so a new Init is needed
 * before the context is used again.
 */
#include "reputation/sdk/crypto/drel_md4.h"

#include <cstring>

#include "reputation/sdk/crypto/digest_blocks.h"

namespace {

using drel::detail::RotateLeft;

constexpr int kMd4Shift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
constexpr std::uint32_t kRoundConstant[3] = {0, 0x5A827999, 0x6ED9EBA1};
constexpr int kRound3Order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

constexpr int Md4WordIndex(int step) {
  switch (step / 16) {
    case 0: return step;
    // Round 2 takes the words column by column: steps 16 to 19 read words 0, 4, 8 and 12, then
    // step 20 reads word 1.
    case 1: return (step % 4) * 4 + (step % 16) / 4;
    // Round 3 takes the words in bit-reversed index order.
    default: return kRound3Order[step % 16];
  }
}

void Md4Transform(std::uint32_t state[4], const std::uint32_t words[16]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 48
  for (int step = 0; step < 48; ++step) {
    std::uint32_t f;
    switch (step / 16) {
      case 0: f = (b & c) | (~b & d); break;
      // The majority of b, c and d.
      case 1: f = (b & c) | (b & d) | (c & d); break;
      default: f = b ^ c ^ d; break;
    }
    const std::uint32_t next =
        RotateLeft(a + f + words[Md4WordIndex(step)] + kRoundConstant[step / 16], kMd4Shift[step / 16][step % 4]);
    // Moving the registers along makes the next step update the register that the algorithm names
    // next. The new value goes into b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

drel::detail::DigestParts Md4Parts(Drel_MD4Context* context) {
  return {context->count, context->state, context->block};
}

}  // namespace

extern "C" {

void Drel_MD4Init(Drel_MD4Context* context) noexcept { drel::detail::DigestInit(Md4Parts(context)); }

void Drel_MD4Update(Drel_MD4Context* context, const void* bytes, uint32_t count) noexcept {
  drel::detail::DigestUpdate(Md4Parts(context), static_cast<const unsigned char*>(bytes), count, Md4Transform);
}

void Drel_MD4Final(unsigned char digest[16], Drel_MD4Context* context) noexcept {
  drel::detail::DigestFinal(digest, Md4Parts(context), Md4Transform);
  // Clears the state, count and buffered bytes after the digest is written.
  std::memset(context, 0, sizeof *context);
}

}  // extern "C"
