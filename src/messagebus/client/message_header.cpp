/*
 * Reads and writes the bus header as raw bytes. One shared template fixes the mark, the version
 * and the session extension. assign starts every copied header from that template and widens a
 * version-1 source to version 2. The field accessors read and write little-endian integers at byte
 * offsets.
 */
#include "messagebus/client/message_header.h"

#include <cstring>

namespace Tavin {
namespace {

constexpr std::size_t kExtensionTypeOffset = 100;
constexpr std::size_t kStampOffset = 36;
constexpr std::size_t kExtensionLengthOffset = 102;

MessageHeader MakeTemplate() {
  MessageHeader header;
  header.SetField(0, 2, 1);
  header.SetField(MessageHeader::kVersionOffset, 2, 2);
  header.SetField(kExtensionTypeOffset, 2, 11);
  header.SetField(kExtensionLengthOffset, 2, 8);
  return header;
}

}  // namespace

const MessageHeader& MessageHeader::Template() {
  // Built once on first use as a function-local static, and shared by every call to assign.
  static const MessageHeader header = MakeTemplate();
  return header;
}

void MessageHeader::assign(MessageHeader& destination, const MessageHeader* source) {
  destination = Template();
  if (source == nullptr) return;
  if (source->version() == 2) {
    destination.bytes = source->bytes;
    return;
  }
  std::memcpy(destination.bytes.data(), source->bytes.data(), kVersion1Size);
  // The 8 added bytes are the session extension at 100-107, now taken from the template; a
  // version-1 total of 160 becomes 168.
  destination.setTotalSize(destination.totalSize() + 8);
  destination.SetField(kVersionOffset, 2, 2);
}

std::uint64_t MessageHeader::Field(std::size_t offset, std::size_t size) const {
  std::uint64_t value = 0;
  // Reads from the highest byte down, so bytes 02 00 at the version offset give 2.
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

void MessageHeader::SetField(std::size_t offset, std::size_t size, std::uint64_t value) {
  // Writes the low byte first; bits beyond `size` bytes are dropped.
  for (std::size_t i = 0; i < size; ++i, value >>= 8) bytes[offset + i] = static_cast<std::uint8_t>(value);
}

std::optional<DWORD> MessageHeader::sessionId() const {
  if (version() != 2) return std::nullopt;
  return static_cast<DWORD>(Field(kSessionOffset, 4));
}

BusStamp MessageHeader::busStamp() const {
  return BusStamp{static_cast<WORD>(Field(kStampOffset, 2)), static_cast<WORD>(Field(kStampOffset + 2, 2)),
                  static_cast<DWORD>(Field(kStampOffset + 4, 4)), static_cast<DWORD>(Field(kStampOffset + 8, 4))};
}

}  // namespace Tavin
