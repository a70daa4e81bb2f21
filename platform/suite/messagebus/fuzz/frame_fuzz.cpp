// The frames a broker reads from its clients and a handle from its broker: any bytes cut
// into frames and decoded.
#include "fuzz_support.h"
#include "wire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  msgbus::FrameReader reader;
  for (std::size_t offset = 0; offset < size;) {
    const auto space = reader.Space(1);
    const std::size_t count = std::min(space.size(), std::min<std::size_t>(size - offset, 4096));
    std::memcpy(space.data(), data + offset, count);
    reader.Received(count);
    offset += count;
    bool bad = false;
    while (auto bytes = reader.Next(bad)) {
      if (const auto frame = msgbus::DecodeFrame(*bytes)) {
        const auto encoded = msgbus::EncodeFrame(*frame);
        // What decodes encodes back to the same bytes.
        ptxfuzz::Check(encoded.size() == bytes->size() + 4 &&
                       std::equal(bytes->begin(), bytes->end(), encoded.begin() + 4));
      }
    }
    if (bad) break;
  }
  return 0;
}
