// Signature blocks as the list server puts them ahead of a database: the header ("SqSB",
// size, entry count, 8 bytes) and entries that begin with "SqSE".
#pragma once

#include <cstdint>
#include <optional>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/tests/sample_data.h"

namespace sdktest {

struct SigBlockShape {
  std::uint32_t entries = 0;
  std::optional<std::uint32_t> size = std::nullopt;   // the size the header claims (else the true one)
  std::optional<std::uint32_t> count = std::nullopt;  // the entry count the header claims (else entries)
  int badEntry = -1;                   // an entry without its tag
};

inline Bytes SigBlockBytes(const SigBlockShape& shape) {
  const std::uint32_t trueSize = 20 + 1044 * shape.entries;
  Bytes block(trueSize, 0x5A);
  block[0] = 'S', block[1] = 'q', block[2] = 'S', block[3] = 'B';
  drel::StoreLe32(block.data() + 4, shape.size.value_or(trueSize));
  drel::StoreLe32(block.data() + 8, shape.count.value_or(shape.entries));
  for (std::uint32_t i = 0; i < shape.entries; ++i) {
    unsigned char* entry = block.data() + 20 + 1044 * i;
    if (static_cast<int>(i) != shape.badEntry) entry[0] = 'S', entry[1] = 'q', entry[2] = 'S', entry[3] = 'E';
  }
  return block;
}

}  // namespace sdktest
