// Checks the input as a signature block the way a download does on partial data: every
// prefix length must give -1, 0 or a size within what is there, and nothing past the bytes
// given is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "reputation/sdk/database/sq_sigblock.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckOne(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that a read past them is caught.
  const auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  for (std::size_t i = 0; i < size; ++i) copy[i] = data[i];
  const std::int64_t result = _check_sigblock_buffer(nullptr, copy.get(), static_cast<std::int64_t>(size));
  Check(result == -1 || result == 0 || (result >= 20 && static_cast<std::uint64_t>(result) <= size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckOne(data, size);
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{3}, std::size_t{19}, std::size_t{20}, size / 2})
    if (prefix < size) CheckOne(data, prefix);
  return 0;
}
