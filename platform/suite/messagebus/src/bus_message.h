// One message as the bus carries it: the header and the three texts.
#pragma once

#include <messagebus/message_bus.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace msgbus {

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;
// The bus's own waits (for a peer, for room at a handle) run in real time, whatever the
// platform clock does.
using RealTime = std::chrono::steady_clock::time_point;

struct BusMessage {
  HeaderBytes header{};
  std::u16string name;
  std::u16string source;
  std::u16string payload;

  bool operator==(const BusMessage&) const = default;
};

// Little-endian fields of a header.
inline std::uint64_t HeaderField(const HeaderBytes& header, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | header[offset + i];
  return value;
}
inline void SetHeaderField(HeaderBytes& header, std::size_t offset, std::size_t size, std::uint64_t value) {
  for (std::size_t i = 0; i < size; ++i, value >>= 8) header[offset + i] = static_cast<std::uint8_t>(value);
}

// The bytes a message takes: its header and its texts as UTF-16 with a NUL each.
std::size_t MessageBytes(const BusMessage& message);

// A message from the arguments of a bus call: a header that is not version 2 is its
// first 100 bytes (the rest zero); null texts are empty.
BusMessage MessageOf(const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);

// The header as the bus hands it on: version 2 with the session extension carrying
// `session`, and the total size of the message's texts.
void StampHeader(BusMessage& message, DWORD session);

}  // namespace msgbus
