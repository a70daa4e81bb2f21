// Reading an RPL packet: loading bytes, the field walker and the typed readers. Every read
// is bounded by the packet's unread bytes.
#include <algorithm>
#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/packet/rpl_packet_record.h"

using namespace rpl;

namespace {

// In a header word this top bit marks a header that carries its value length: the upper half,
// masked by RPL_MAX_VALUE_LENGTH, is the length and the low 16 bits are the tag.
constexpr std::uint32_t kLengthHeaderBit = 0x80000000u;
// Without the top bit, this bit marks a header whose value is empty; again only the low 16 bits
// are the tag.
constexpr std::uint32_t kNoValueBit = 0x40000000u;

// Moves only the read position; every caller first checks Readable or Unread, so read never passes
// write.
void Consume(RPL_Packet& packet, std::int32_t n) { packet.buffer->read += n; }

// Valid packet with at least n unread bytes.
bool Readable(const RPL_Packet* packet, std::int32_t n) { return Valid(packet) && n >= 0 && Unread(*packet) >= n; }

// Skips what the reader left of the current value; false when it read past it.
bool LeaveCurrentValue(RPL_Packet& packet) {
  const Walk& walk = packet.walk;
  // There is nothing to skip outside length mode, before any field, or when the value runs to the
  // packet's end.
  if (!packet.lengthMode || walk.fieldTag == kNone || walk.valueEnd == kNone) return true;
  const std::int32_t unread = Unread(packet);
  // valueEnd counts the unread bytes left after the value. For example, 10 bytes after a header of
  // length 4 give valueEnd 6; a reader that took 1 byte leaves 9 unread, so 3 are skipped. Fewer
  // than 6 unread means the reader went past the value.
  if (unread < walk.valueEnd) return false;
  Consume(packet, unread - walk.valueEnd);
  return true;
}

// Reads a text behind a 1- or 2-byte big-endian length. It copies at most capacity - 1 bytes, ends
// them with a NUL, and always consumes the whole text. For example, prefix 2, length 10 and
// capacity 6 copy 5 bytes, set *capacity to 5 and consume 12.
int ReadPrefixedText(RPL_Packet* packet, char* out, std::int32_t* capacity, std::int32_t prefixSize) {
  if (capacity == nullptr || !Readable(packet, prefixSize)) return 0;
  const unsigned char* at = Current(*packet);
  const std::int32_t length = prefixSize == 1 ? at[0] : drel::LoadBe16(at);
  // The whole text must be present before anything is consumed, so a short packet fails with its
  // read position unchanged.
  if (Unread(*packet) - prefixSize < length) return 0;
  const std::int32_t copied = std::min(length, *capacity - 1);
  if (out != nullptr && copied > 0) {
    std::memcpy(out, at + prefixSize, static_cast<std::size_t>(copied));
    out[copied] = '\0';
    *capacity = copied;
  }
  Consume(*packet, prefixSize + length);
  return 1;
}

}  // namespace

extern "C" {

// RPL_PacketReset runs before the bytes are added, so earlier contents and walker state do not mix
// with the new data.
int RPL_PacketSetData(RPL_Packet* packet, const void* bytes, int32_t length) noexcept {
  if (!Valid(packet) || bytes == nullptr || length <= 0) return 0;
  RPL_PacketReset(packet);
  return Drel_BufferAddData(packet->buffer.get(), bytes, length) == 1 ? 1 : 0;
}

// Returns to byte 0 and clears the walker, so RPL_PacketNextField starts again at the first
// header; lengthMode is left as it is.
int RPL_PacketRewind(RPL_Packet* packet) noexcept {
  if (!Valid(packet)) return 0;
  packet->buffer->read = 0;
  packet->walk = Walk{};
  return 1;
}

int RPL_PacketNextField(RPL_Packet* packet, int32_t* out_group_tag, int32_t* out_field_tag,
                        int32_t* out_value_length) noexcept {
  if (!Valid(packet) || out_group_tag == nullptr || out_field_tag == nullptr || out_value_length == nullptr) return 0;
  RPL_Packet& p = *packet;
  Walk& walk = p.walk;
  // The unread rest of the previous value is skipped before the next 4-byte big-endian header is
  // read.
  if (!LeaveCurrentValue(p) || Unread(p) < static_cast<std::int32_t>(kHeaderSize)) return 0;
  const std::uint32_t header = drel::LoadBe32(Current(p));
  const std::int32_t afterHeader = Unread(p) - static_cast<std::int32_t>(kHeaderSize);

  // A zero header closes the current group: both tags become kNone, so with groups in use the next
  // header names a new group.
  if (header == 0) {
    Consume(p, kHeaderSize);
    walk.headerRead = true;
    walk.groupTag = walk.fieldTag = kNone;
    walk.valueLength = 0;
    walk.valueEnd = kNone;
  } else {
    std::int32_t tag;
    std::int32_t length;
    std::int32_t valueEnd = kNone;
    bool lengthMode = p.lengthMode;
    // The length must fit in the unread bytes. With 20 bytes after the header and a length of 8,
    // valueEnd is 12.
    if ((header & kLengthHeaderBit) != 0) {
      length = static_cast<std::int32_t>((header >> 16) & RPL_MAX_VALUE_LENGTH);
      if (length > afterHeader) return 0;
      lengthMode = true;
      valueEnd = afterHeader - length;
      tag = static_cast<std::int32_t>(header & 0xFFFF);
    } else if ((header & kNoValueBit) != 0) {
      length = 0;
      tag = static_cast<std::int32_t>(header & 0xFFFF);
    } else {
      // A plain header is a whole 32-bit tag whose value runs to the packet's end, so length mode
      // is turned off.
      lengthMode = false;
      length = afterHeader;
      tag = static_cast<std::int32_t>(header);
    }
    Consume(p, kHeaderSize);
    // The packet's mode follows the last header read; a no-value header keeps the previous mode.
    p.lengthMode = lengthMode;
    // Groups are used only when the first header of the walk is RPL_GROUP_REQUEST_HEADER.
    if (!walk.headerRead && tag == RPL_GROUP_REQUEST_HEADER) walk.groupsInUse = true;
    walk.headerRead = true;
    // With groups, the first header after the start or after a zero header is a group tag and
    // clears the field tag; later headers are fields of that group.
    if (walk.groupsInUse && walk.groupTag == kNone) {
      walk.groupTag = tag;
      walk.fieldTag = kNone;
    } else {
      walk.fieldTag = tag;
    }
    walk.valueLength = length;
    walk.valueEnd = valueEnd;
  }
  *out_group_tag = walk.groupTag;
  *out_field_tag = walk.fieldTag;
  *out_value_length = walk.valueLength;
  return 1;
}

// The typed readers decode big-endian and fail without consuming anything when too few bytes
// remain.
int RPL_PacketReadU8(RPL_Packet* packet, uint8_t* out_value) noexcept {
  if (out_value == nullptr || !Readable(packet, 1)) return 0;
  *out_value = *Current(*packet);
  Consume(*packet, 1);
  return 1;
}

int RPL_PacketReadU16(RPL_Packet* packet, uint16_t* out_value) noexcept {
  if (out_value == nullptr || !Readable(packet, 2)) return 0;
  *out_value = drel::LoadBe16(Current(*packet));
  Consume(*packet, 2);
  return 1;
}

int RPL_PacketReadU32(RPL_Packet* packet, uint32_t* out_value) noexcept {
  if (out_value == nullptr || !Readable(packet, 4)) return 0;
  *out_value = drel::LoadBe32(Current(*packet));
  Consume(*packet, 4);
  return 1;
}

int RPL_PacketReadU16Pair(RPL_Packet* packet, uint16_t* out_first, uint16_t* out_second) noexcept {
  if (out_first == nullptr || out_second == nullptr || !Readable(packet, 4)) return 0;
  *out_first = drel::LoadBe16(Current(*packet));
  *out_second = drel::LoadBe16(Current(*packet) + 2);
  Consume(*packet, 4);
  return 1;
}

int RPL_PacketReadString8(RPL_Packet* packet, char* out_text, int32_t* capacity) noexcept {
  return ReadPrefixedText(packet, out_text, capacity, 1);
}

// Does the same as RPL_PacketReadString16 and also consumes the text.
int RPL_PacketGetString16(RPL_Packet* packet, char* out_text, int32_t* capacity) noexcept {
  return ReadPrefixedText(packet, out_text, capacity, 2);
}

int RPL_PacketReadString16(RPL_Packet* packet, char* out_text, int32_t* capacity) noexcept {
  return ReadPrefixedText(packet, out_text, capacity, 2);
}

int RPL_PacketReadData(RPL_Packet* packet, void* out_bytes, int32_t n) noexcept {
  // A null out_bytes just skips n bytes.
  if (n <= 0 || !Readable(packet, n)) return 0;
  if (out_bytes != nullptr) std::memcpy(out_bytes, Current(*packet), static_cast<std::size_t>(n));
  Consume(*packet, n);
  return 1;
}

// Points at the next unread byte without checking that any byte remains.
const unsigned char* RPL_PacketGetCurrent(RPL_Packet* packet) noexcept {
  return Valid(packet) ? Current(*packet) : nullptr;
}

// Exposes the unread bytes without consuming them; the pointer is null when none are left.
int RPL_PacketGetData(RPL_Packet* packet, const unsigned char** out_bytes, int32_t* out_length) noexcept {
  if (!Valid(packet) || out_bytes == nullptr || out_length == nullptr) return 0;
  *out_length = Unread(*packet);
  *out_bytes = *out_length > 0 ? Current(*packet) : nullptr;
  return 1;
}

int RPL_PacketGetLength(RPL_Packet* packet, int32_t* out_length) noexcept {
  if (!Valid(packet) || out_length == nullptr) return 0;
  *out_length = Unread(*packet);
  return 1;
}

int RPL_PacketCopyOut(RPL_Packet* packet, void* out_buffer, int32_t* length) noexcept {
  if (!Valid(packet) || out_buffer == nullptr || length == nullptr || *length <= 0) return 0;
  // Copies at most *length unread bytes without consuming them, then stores the number copied in
  // *length.
  const std::int32_t n = std::min(*length, Unread(*packet));
  if (n > 0) std::memcpy(out_buffer, Current(*packet), static_cast<std::size_t>(n));
  *length = n;
  return 1;
}

int RPL_PacketGetWhole(RPL_Packet* packet, const unsigned char** out_bytes, int32_t* out_length) noexcept {
  if (!Valid(packet) || out_bytes == nullptr) return 0;
  // The whole packet from byte 0 to the write end, including bytes already read; out_length is
  // optional.
  const std::int32_t whole = packet->buffer->write;
  *out_bytes = whole > 0 ? packet->buffer->data.get() : nullptr;
  if (out_length != nullptr) *out_length = whole;
  return 1;
}

}  // extern "C"
