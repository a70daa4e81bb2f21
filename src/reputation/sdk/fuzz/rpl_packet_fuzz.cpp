// Walks arbitrary bytes as an RPL packet: the field walker and every reader, steered by the
// input's first bytes. Each step must stay inside the packet and the walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reputation/sdk/packet/rpl_packet_owner.h"

namespace {

// Stops the run at the first broken promise.
void Check(bool holds) {
  if (!holds) std::abort();
}

std::int32_t Unread(RPL_Packet* packet) {
  std::int32_t length = -1;
  Check(RPL_PacketGetLength(packet, &length) == 1 && length >= 0);
  return length;
}

// Reads some of the current value with the reader the selector names.
void ReadValue(RPL_Packet* packet, std::uint8_t selector, std::int32_t valueLength) {
  std::uint8_t u8 = 0;
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  std::uint32_t u32 = 0;
  char text[16];
  std::int32_t capacity = static_cast<std::int32_t>(selector >> 4);
  unsigned char copy[64];
  std::int32_t copied = sizeof copy;
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  switch (selector & 0x0F) {
    case 0: RPL_PacketReadU8(packet, &u8); break;
    case 1: RPL_PacketReadU16(packet, &first); break;
    case 2: RPL_PacketReadU32(packet, &u32); break;
    case 3: RPL_PacketReadU16Pair(packet, &first, &second); break;
    case 4: RPL_PacketReadString8(packet, text, &capacity); break;
    case 5: RPL_PacketGetString16(packet, text, &capacity); break;
    case 6: RPL_PacketReadString8(packet, nullptr, &capacity); break;
    case 7: RPL_PacketReadData(packet, nullptr, valueLength); break;
    case 8:
      if (valueLength > 0 && valueLength <= static_cast<std::int32_t>(sizeof copy))
        RPL_PacketReadData(packet, copy, valueLength);
      break;
    case 9:
      Check(RPL_PacketCopyOut(packet, copy, &copied) == 0 || (copied >= 0 && copied <= Unread(packet)));
      break;
    case 10:
      Check(RPL_PacketGetData(packet, &bytes, &length) == 1 && length == Unread(packet));
      break;
    default: break;  // leave the value to the walker
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSelectors = 8;
  if (size <= kSelectors || size > 1 << 20) return 0;
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) return 0;
  const rpl::OwnedPacket packet(created);
  if (RPL_PacketSetData(created, data + kSelectors, static_cast<std::int32_t>(size - kSelectors)) != 1) return 0;
  std::int32_t group = 0;
  std::int32_t field = 0;
  std::int32_t length = 0;
  for (std::size_t step = 0;; ++step) {
    const std::int32_t before = Unread(created);
    if (RPL_PacketNextField(created, &group, &field, &length) != 1) break;
    // Every header is four bytes and a reported value lies inside the packet.
    Check(Unread(created) <= before - 4);
    Check(length >= 0 && length <= Unread(created));
    ReadValue(created, data[step % kSelectors], length);
  }
  const unsigned char* whole = nullptr;
  std::int32_t wholeLength = 0;
  Check(RPL_PacketGetWhole(created, &whole, &wholeLength) == 1);
  Check(wholeLength == static_cast<std::int32_t>(size - kSelectors));
  return 0;
}
