// The counted list and the hash-and-byte values of the message query's fields.
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_writer.h"

using namespace rpl;

namespace {

constexpr std::int32_t kU64Size = 8;

int ListResult(bool ok) { return ok ? 1 : 0; }

}  // namespace

extern "C" {

int RPL_PacketCountedListBegin(RPL_Packet* packet) noexcept {
  // Only one counted list can be open at a time; kNone means none is open.
  if (!Valid(packet) || packet->countedListPosition != kNone) return 0;
  // The placeholder's place is kept as an offset from the unread start, and End writes at Current
  // plus this offset.
  const std::int32_t position = Unread(*packet);
  // A 4-byte zero placeholder that End overwrites with the count.
  if (!AppendBe32(*packet, 0)) return 0;
  packet->countedListCount = 0;
  packet->countedListPosition = position;
  return 1;
}

int RPL_PacketCountedListAddU64(RPL_Packet* packet, const unsigned char bytes[8]) noexcept {
  if (!Valid(packet) || bytes == nullptr || packet->countedListPosition == kNone) return 0;
  if (!Append(*packet, bytes, kU64Size)) return 0;
  // The count rises only after the 8 bytes were appended.
  ++packet->countedListCount;
  return 1;
}

int RPL_PacketCountedListEnd(RPL_Packet* packet) noexcept {
  if (!Valid(packet) || packet->countedListPosition == kNone) return 0;
  // The placeholder must still lie among the unread bytes.
  if (packet->countedListPosition < 0 || packet->countedListPosition + 4 > Unread(*packet)) return 0;
  // The count is written big-endian; for example, three added values give 00 00 00 03.
  drel::StoreBe32(Current(*packet) + packet->countedListPosition, packet->countedListCount);
  return 1;
}

int RPL_PacketAddU64AndByte(RPL_Packet* packet, const unsigned char bytes[8], uint8_t byte) noexcept {
  if (!Valid(packet) || bytes == nullptr) return 0;
  // Writes 9 bytes: the 8 given bytes, then the single byte.
  return ListResult(Append(*packet, bytes, kU64Size) && Append(*packet, &byte, sizeof byte));
}

int RPL_PacketAddHashAndByte(RPL_Packet* packet, const void* text, uint32_t length, uint8_t byte) noexcept {
  if (!Valid(packet) || text == nullptr) return 0;
  return ListResult(AppendHash64(*packet, text, length) && Append(*packet, &byte, sizeof byte));
}

int RPL_PacketAddHashTaggedField(RPL_Packet* packet, uint32_t tag, const void* text, uint32_t length,
                                 uint8_t byte) noexcept {
  // Only the text is checked here; the packet check is left to AddField.
  if (text == nullptr) return 0;
  // The declared size is the 64-bit hash plus the one byte that the lambda appends after it.
  return AddField(packet, tag, kHash64Size + 1,
                  [&](RPL_Packet& p) { return AppendHash64(p, text, length) && Append(p, &byte, sizeof byte); });
}

}  // extern "C"
