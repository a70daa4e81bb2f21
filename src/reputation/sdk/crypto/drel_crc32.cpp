/*
 * Computes the reflected CRC-32 through a 256-entry table built at compile time, one table lookup
 * per byte. For a CRC computed in parts, call Begin once, then Update for each part in order, then
 * End once. Drel_Crc32 chains these three calls for a single buffer.
 */
#include "reputation/sdk/crypto/drel_crc32.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Shifts each possible byte through eight steps of the reflected polynomial to make its table
    // entry.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

extern "C" {

uint32_t Drel_Crc32Begin(void) noexcept { return 0xFFFFFFFFu; }

uint32_t Drel_Crc32Update(const void* bytes, uint64_t length, uint32_t crc_register) noexcept {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Indexes the table with the low byte of the register xored with the input byte, then shifts the
  // register right by one byte.
  for (uint64_t i = 0; i < length; ++i) crc_register = kTable[(crc_register ^ p[i]) & 0xFF] ^ (crc_register >> 8);
  return crc_register;
}

uint32_t Drel_Crc32End(uint32_t crc_register) noexcept { return ~crc_register; }

uint32_t Drel_Crc32(const void* bytes, uint64_t length) noexcept {
  // For length 0 the register stays at its preset, and the complement gives 0.
  return Drel_Crc32End(Drel_Crc32Update(bytes, length, Drel_Crc32Begin()));
}

}  // extern "C"
