// The RPL packet's life, its groups and fields, and the plain writers.
#include <cstring>
#include <limits>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/packet/rpl_packet_record.h"
#include "reputation/sdk/packet/rpl_packet_writer.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace rpl {
namespace {

// Writes the whole tag as a big-endian u32, so the top 16 bits form the length word. With lengths
// off that word stays as written; with lengths on PatchLength overwrites it later. The position
// after the header, as Unread reports it, is kept as the start of the value.
bool WriteHeader(RPL_Packet& packet, std::uint32_t tag, std::int32_t& openStart) {
  unsigned char header[kHeaderSize];
  drel::StoreBe32(header, tag);
  if (!Append(packet, header, sizeof header)) return false;
  openStart = Unread(packet);
  return true;
}

// Stores the length word of the header just before `openStart`, counting every byte from
// there to the end; false when the word cannot count them.
bool PatchLength(RPL_Packet& packet, std::int32_t openStart) {
  // Counts only the value bytes after the header. With 5 value bytes the word becomes 0x8005, the
  // 0x8000 lengths-on form of the wire format. A count above 32,767 is refused and the header
  // keeps its unpatched word.
  const std::int32_t length = Unread(packet) - openStart;
  if (length > RPL_MAX_VALUE_LENGTH) return false;
  drel::StoreBe16(Current(packet) + openStart - kHeaderSize, static_cast<std::uint16_t>(length | kLengthBit));
  return true;
}

bool CloseGroup(RPL_Packet& packet) {
  // Closing with no open group succeeds, so RPL_PacketFinish and RPL_PacketGroupOpen can call this
  // unconditionally.
  if (packet.openGroupStart == kNone) return true;
  constexpr std::int32_t kTerminatorSize = 4;
  // Checks the group's size with the 4-byte terminator included before anything is appended. A
  // group that would overflow then gets no terminator, and the later PatchLength call cannot fail.
  if (packet.lengthMode && Unread(packet) + kTerminatorSize - packet.openGroupStart > RPL_MAX_VALUE_LENGTH)
    return false;
  const unsigned char terminator[kTerminatorSize] = {0, 0, 0, 0};
  if (!Append(packet, terminator, sizeof terminator)) return false;
  if (packet.lengthMode) PatchLength(packet, packet.openGroupStart);
  packet.openGroupStart = kNone;
  return true;
}

bool CloseField(RPL_Packet& packet) {
  // With lengths off nothing is patched, and the header keeps the tag written by WriteHeader.
  if (packet.openFieldStart == kNone) return true;
  if (packet.lengthMode && !PatchLength(packet, packet.openFieldStart)) return false;
  packet.openFieldStart = kNone;
  return true;
}

int Result(bool ok) { return ok ? 1 : 0; }

}  // namespace

// Validates a text's length against `limit`, where -1 means the text runs to its terminator. Null
// text and lengths below -1 fail, even when the length is 0.
bool TextLength(const void* text, std::int32_t length, std::int32_t limit, std::int32_t& out) {
  if (text == nullptr || length < -1) return false;
  if (length == -1) {
    // strnlen reads at most limit + 1 bytes, so an over-long text is caught without scanning past
    // it. With limit 255 and a 300-byte text, measured is 256, which is more than 255, so the call
    // fails.
    const std::size_t measured = strnlen(static_cast<const char*>(text), static_cast<std::size_t>(limit) + 1);
    if (measured > static_cast<std::size_t>(limit)) return false;
    length = static_cast<std::int32_t>(measured);
  }
  if (length > limit) return false;
  out = length;
  return true;
}

bool Append(RPL_Packet& packet, const void* bytes, std::int32_t n) {
  // A zero-byte append succeeds without touching the buffer. Any other append succeeds only when
  // the buffer reports 1.
  return n == 0 || Drel_BufferAddData(packet.buffer.get(), bytes, n) == 1;
}

bool AppendBe16(RPL_Packet& packet, std::uint16_t value) {
  unsigned char bytes[2];
  drel::StoreBe16(bytes, value);
  return Append(packet, bytes, sizeof bytes);
}

bool AppendBe32(RPL_Packet& packet, std::uint32_t value) {
  unsigned char bytes[4];
  drel::StoreBe32(bytes, value);
  return Append(packet, bytes, sizeof bytes);
}

// Computes the full 16-byte MD5 digest but appends only its first kHash64Size bytes, in digest
// order.
bool AppendHash64(RPL_Packet& packet, const void* bytes, std::uint32_t length) {
  Drel_Md5Context context;
  unsigned char digest[16];
  Drel_Md5Init(&context);
  Drel_Md5Update(&context, bytes, length);
  Drel_Md5Final(digest, &context);
  return Append(packet, digest, kHash64Size);
}

void AddressBytes(const Drel_Addr& address, unsigned char (&out)[kAddressSize]) {
  // Only DREL_AF_INET6 is copied as 16 bytes. Every other family is read as a 4-byte IPv4 address
  // in memory order and written in its IPv4-mapped form.
  if (address.family == DREL_AF_INET6) {
    std::memcpy(out, address.u.v6.address, kAddressSize);
    return;
  }
  std::uint32_t v4 = 0;
  std::memcpy(&v4, address.u.v4.address, sizeof v4);
  Drel_IPv4ToMapped(out, v4);
}

namespace {

bool AppendConnTail(RPL_Packet& packet, std::uint16_t port1, std::uint16_t port2, std::uint8_t protocol,
                    std::uint8_t direction) {
  // Ports go out big-endian, followed by the protocol byte and then the direction byte: 6 bytes in
  // all.
  const unsigned char tail[2] = {protocol, direction};
  return AppendBe16(packet, port1) && AppendBe16(packet, port2) && Append(packet, tail, sizeof tail);
}

}  // namespace

bool AppendConnV4(RPL_Packet& packet, std::uint32_t address1, std::uint32_t address2, std::uint16_t port1,
                  std::uint16_t port2, std::uint8_t protocol, std::uint8_t direction) {
  // Both addresses are copied in memory order with no byte swap, so with the tail the value is 4 +
  // 4 + 6 = 14 bytes.
  return Append(packet, &address1, sizeof address1) && Append(packet, &address2, sizeof address2) &&
         AppendConnTail(packet, port1, port2, protocol, direction);
}

bool AppendConnV6(RPL_Packet& packet, const Drel_Addr& address1, const Drel_Addr& address2, std::uint16_t port1,
                  std::uint16_t port2, std::uint8_t protocol, std::uint8_t direction) {
  unsigned char first[kAddressSize];
  unsigned char second[kAddressSize];
  AddressBytes(address1, first);
  AddressBytes(address2, second);
  // Each address takes 16 bytes, so the value is 16 + 16 + 6 = 38 bytes.
  return Append(packet, first, sizeof first) && Append(packet, second, sizeof second) &&
         AppendConnTail(packet, port1, port2, protocol, direction);
}

}  // namespace rpl

using namespace rpl;

extern "C" {

int RPL_PacketInit(RPL_Packet** out_packet) noexcept {
  if (out_packet == nullptr) return 0;
  auto packet = drel::MakeNoThrow<RPL_Packet>();
  if (!packet) return 0;
  Drel_Buffer* buffer = nullptr;
  // When the buffer cannot be created, `packet` still owns the new packet, so the return releases
  // it and *out_packet stays unchanged.
  if (Drel_BufferCreate(&buffer) != 1) return 0;
  packet->buffer.reset(buffer);
  *out_packet = packet.release();
  return 1;
}

int RPL_PacketReset(RPL_Packet* packet) noexcept {
  if (!Valid(packet)) return 0;
  Drel_BufferClean(packet->buffer.get());
  packet->sequence = 0;
  packet->lengthMode = false;
  packet->md5Key.reset();
  packet->openGroupStart = kNone;
  packet->openFieldStart = kNone;
  packet->countedListPosition = kNone;
  packet->countedListCount = 0;
  // Clears the reading position together with the writing state, so a packet that was read can be
  // written again from scratch.
  packet->walk = Walk{};
  return 1;
}

int RPL_PacketDestroy(RPL_Packet** packet) noexcept {
  if (packet == nullptr || !Valid(*packet)) return 0;
  // The packet is marked dead first, and `owned` frees it when the function returns.
  std::unique_ptr<RPL_Packet> owned(*packet);
  *packet = nullptr;
  owned->magic = kDeadMagic;
  return 1;
}

int RPL_PacketSetLengthFlag(RPL_Packet* packet, int flag) noexcept {
  // Refused once any byte has been written, because headers written earlier would have the other
  // form.
  if (!Valid(packet) || packet->buffer->write != 0) return 0;
  packet->lengthMode = flag != 0;
  return 1;
}

int RPL_PacketGroupOpen(RPL_Packet* packet, uint32_t tag) noexcept {
  if (!Valid(packet)) return 0;
  // The previous group is closed (terminator and length) before the new header is written. An open
  // field is left as it is, so callers close it first.
  return Result(CloseGroup(*packet) && WriteHeader(*packet, tag, packet->openGroupStart));
}

int RPL_PacketGroupClose(RPL_Packet* packet) noexcept { return Result(Valid(packet) && CloseGroup(*packet)); }

int RPL_PacketFieldOpen(RPL_Packet* packet, uint32_t tag) noexcept {
  if (!Valid(packet)) return 0;
  // A field still open is closed, with its length patched, before the next header is written.
  return Result(CloseField(*packet) && WriteHeader(*packet, tag, packet->openFieldStart));
}

int RPL_PacketFieldClose(RPL_Packet* packet) noexcept { return Result(Valid(packet) && CloseField(*packet)); }

int RPL_PacketFinish(RPL_Packet* packet) noexcept {
  // The field closes before the group, so the group's terminator and length word come after the
  // field and count it.
  return Result(Valid(packet) && CloseField(*packet) && CloseGroup(*packet));
}

int RPL_PacketWriteU8(RPL_Packet* packet, uint8_t value) noexcept {
  return Result(Valid(packet) && Append(*packet, &value, sizeof value));
}

int RPL_PacketWriteU16(RPL_Packet* packet, uint16_t value) noexcept {
  return Result(Valid(packet) && AppendBe16(*packet, value));
}

int RPL_PacketWriteU32(RPL_Packet* packet, uint32_t value) noexcept {
  return Result(Valid(packet) && AppendBe32(*packet, value));
}

int RPL_PacketWriteU64(RPL_Packet* packet, uint64_t value) noexcept {
  // The high word goes first, giving the 8 bytes in big-endian order.
  return Result(Valid(packet) && AppendBe32(*packet, static_cast<std::uint32_t>(value >> 32)) &&
                AppendBe32(*packet, static_cast<std::uint32_t>(value)));
}

int RPL_PacketWriteString16(RPL_Packet* packet, const char* text, int32_t length) noexcept {
  std::int32_t n = 0;
  // The 0xFFFF limit keeps the length within the 2-byte prefix. Whether it fits the open field's
  // length word is checked only when that field closes.
  if (!Valid(packet) || !TextLength(text, length, 0xFFFF, n)) return 0;
  return Result(AppendBe16(*packet, static_cast<std::uint16_t>(n)) && Append(*packet, text, n));
}

int RPL_PacketWriteData(RPL_Packet* packet, const void* bytes, int32_t length) noexcept {
  std::int32_t n = 0;
  // Writes the bytes with no length prefix; -1 again measures up to the terminator.
  if (!Valid(packet) || !TextLength(bytes, length, std::numeric_limits<std::int32_t>::max() - 1, n)) return 0;
  return Result(Append(*packet, bytes, n));
}

int RPL_PacketWriteAddress(RPL_Packet* packet, const Drel_Addr* address) noexcept {
  if (!Valid(packet) || address == nullptr) return 0;
  unsigned char bytes[kAddressSize];
  AddressBytes(*address, bytes);
  return Result(Append(*packet, bytes, sizeof bytes));
}

int RPL_PacketWriteU32Raw(RPL_Packet* packet, uint32_t value) noexcept {
  // The value's bytes are copied in memory order, unlike RPL_PacketWriteU32, which writes
  // big-endian.
  return Result(Valid(packet) && Append(*packet, &value, sizeof value));
}

int RPL_PacketWriteConnV4(RPL_Packet* packet, uint32_t address1, uint32_t address2, uint16_t port1, uint16_t port2,
                          uint8_t protocol, uint8_t direction) noexcept {
  return Result(Valid(packet) && AppendConnV4(*packet, address1, address2, port1, port2, protocol, direction));
}

int RPL_PacketWriteConnV6(RPL_Packet* packet, const Drel_Addr* address1, const Drel_Addr* address2, uint16_t port1,
                          uint16_t port2, uint8_t protocol, uint8_t direction) noexcept {
  if (!Valid(packet) || address1 == nullptr || address2 == nullptr) return 0;
  return Result(AppendConnV6(*packet, *address1, *address2, port1, port2, protocol, direction));
}

}  // extern "C"
