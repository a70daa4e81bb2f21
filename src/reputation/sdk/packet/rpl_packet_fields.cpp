// Whole fields of an RPL packet and the request header group.
#include <limits>

#include "reputation/sdk/packet/rpl_packet_writer.h"

using namespace rpl;

namespace {

// Each limit is the largest length its prefix can hold: one byte for String8, two bytes for
// String16.
constexpr std::int32_t kString8Limit = 0xFF;
constexpr std::int32_t kString16Limit = 0xFFFF;

// A field holding a text with a length prefix of `prefixSize` bytes.
int AddPrefixedText(RPL_Packet* packet, std::uint32_t tag, const char* text, std::int32_t length,
                    std::int32_t prefixSize) {
  std::int32_t n = 0;
  // The length is validated before AddField, so an over-long or null text fails with nothing
  // written. Any prefixSize other than 1 is treated as a two-byte prefix.
  if (!TextLength(text, length, prefixSize == 1 ? kString8Limit : kString16Limit, n)) return 0;
  // The value size passed on is the prefix plus the text. "abc" as String8 gives 4 bytes: 0x03,
  // then 'a', 'b', 'c'.
  return AddField(packet, tag, prefixSize + n, [&](RPL_Packet& p) {
    const auto shortLength = static_cast<std::uint8_t>(n);
    const bool prefixed =
        prefixSize == 1 ? Append(p, &shortLength, sizeof shortLength) : AppendBe16(p, static_cast<std::uint16_t>(n));
    return prefixed && Append(p, text, n);
  });
}

}  // namespace

extern "C" {

int RPL_PacketAddEmptyField(RPL_Packet* packet, uint32_t tag) noexcept {
  // A header with no value bytes: the writer appends nothing and reports success.
  return AddField(packet, tag, 0, [](RPL_Packet&) { return true; });
}

int RPL_PacketAddU8Field(RPL_Packet* packet, uint32_t tag, uint8_t value) noexcept {
  return AddField(packet, tag, sizeof value, [&](RPL_Packet& p) { return Append(p, &value, sizeof value); });
}

int RPL_PacketAddU16Field(RPL_Packet* packet, uint32_t tag, uint16_t value) noexcept {
  return AddField(packet, tag, sizeof value, [&](RPL_Packet& p) { return AppendBe16(p, value); });
}

int RPL_PacketAddU32Field(RPL_Packet* packet, uint32_t tag, uint32_t value) noexcept {
  return AddField(packet, tag, sizeof value, [&](RPL_Packet& p) { return AppendBe32(p, value); });
}

int RPL_PacketAddU32RawField(RPL_Packet* packet, uint32_t tag, uint32_t value) noexcept {
  // Writes the same 4 bytes as RPL_PacketAddU32Field, but in memory order instead of big-endian.
  return AddField(packet, tag, sizeof value, [&](RPL_Packet& p) { return Append(p, &value, sizeof value); });
}

int RPL_PacketAddString8Field(RPL_Packet* packet, uint32_t tag, const char* text, int32_t length) noexcept {
  return AddPrefixedText(packet, tag, text, length, 1);
}

int RPL_PacketAddString16Field(RPL_Packet* packet, uint32_t tag, const char* text, int32_t length) noexcept {
  return AddPrefixedText(packet, tag, text, length, 2);
}

int RPL_PacketAddAddressField(RPL_Packet* packet, uint32_t tag, const Drel_Addr* address) noexcept {
  if (address == nullptr) return 0;
  return AddField(packet, tag, kAddressSize, [&](RPL_Packet& p) {
    unsigned char bytes[kAddressSize];
    AddressBytes(*address, bytes);
    return Append(p, bytes, sizeof bytes);
  });
}

int RPL_PacketAddHash64Field(RPL_Packet* packet, uint32_t tag, const void* bytes, int32_t length) noexcept {
  // Unlike the text writers, -1 is not accepted here. The length must be explicit and at least 0,
  // and an empty input still gives an 8-byte hash.
  if (bytes == nullptr || length < 0) return 0;
  return AddField(packet, tag, kHash64Size,
                  [&](RPL_Packet& p) { return AppendHash64(p, bytes, static_cast<std::uint32_t>(length)); });
}

int RPL_PacketAddRawField(RPL_Packet* packet, uint32_t tag, const void* bytes, int32_t length) noexcept {
  std::int32_t n = 0;
  // Here -1 is allowed, taking the bytes up to their terminator.
  if (!TextLength(bytes, length, std::numeric_limits<std::int32_t>::max() - 1, n)) return 0;
  return AddField(packet, tag, n, [&](RPL_Packet& p) { return Append(p, bytes, n); });
}

int RPL_PacketAddConnV4Field(RPL_Packet* packet, uint32_t tag, uint32_t address1, uint32_t address2, uint16_t port1,
                             uint16_t port2, uint8_t protocol, uint8_t direction) noexcept {
  // kConnV4Size is declared as the value size for AddField, so it has to match the 14 bytes that
  // AppendConnV4 writes.
  return AddField(packet, tag, kConnV4Size, [&](RPL_Packet& p) {
    return AppendConnV4(p, address1, address2, port1, port2, protocol, direction);
  });
}

int RPL_PacketAddConnV6Field(RPL_Packet* packet, uint32_t tag, const Drel_Addr* address1, const Drel_Addr* address2,
                             uint16_t port1, uint16_t port2, uint8_t protocol, uint8_t direction) noexcept {
  // Both addresses are required; a null one fails before any header is written.
  if (address1 == nullptr || address2 == nullptr) return 0;
  return AddField(packet, tag, kConnV6Size, [&](RPL_Packet& p) {
    return AppendConnV6(p, *address1, *address2, port1, port2, protocol, direction);
  });
}

int RPL_PacketWriteRequestHeader(RPL_Packet* packet, uint32_t sequence, const char* serial, const char* device_id,
                                 const char* client_id, const char* sdk_version, const char* product_name,
                                 const char* product_version) noexcept {
  if (!Valid(packet) || serial == nullptr) return 0;
  // The sequence is stored before anything is written, so it stays set even when a later step
  // fails.
  packet->sequence = sequence;
  // The fields go in a fixed order: serial (tag 2), sequence (tag 1), then the constant 2 under
  // tag 5. A serial over 255 bytes fails the call and leaves the group header already written.
  if (RPL_PacketGroupOpen(packet, RPL_GROUP_REQUEST_HEADER) != 1 ||
      RPL_PacketAddString8Field(packet, 2, serial, -1) != 1 || RPL_PacketAddU32Field(packet, 1, sequence) != 1 ||
      RPL_PacketAddU16Field(packet, 5, 2) != 1)
    return 0;
  const struct {
    std::uint32_t tag;
    const char* text;
  } optional[] = {{4, device_id}, {7, client_id}, {8, sdk_version}, {9, product_name}, {10, product_version}};
  for (const auto& field : optional)
    if (field.text != nullptr && RPL_PacketAddString8Field(packet, field.tag, field.text, -1) != 1) return 0;
  // The group is left open for the caller's further fields; RPL_PacketFinish or the next
  // RPL_PacketGroupOpen closes it.
  return 1;
}

}  // extern "C"
