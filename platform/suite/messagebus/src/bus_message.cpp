/*
 * Builds bus messages from call arguments, sizes them, and stamps the version 2 header with the
 * session and total size as the bus passes a message on.
 */
#include "bus_message.h"

#include "sender.h"

#include <unistd.h>

namespace msgbus {
namespace {

constexpr std::uint16_t kVersion2 = 2;
constexpr std::uint16_t kSessionExtension = 11;
constexpr std::uint16_t kSessionExtensionLength = 8;

std::u16string TextOf(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

std::size_t MessageBytes(const BusMessage& message) {
  // Each text counts 2 bytes per UTF-16 unit plus its NUL: name "ab", empty source and payload "x"
  // give kHeaderSize + 2·(2+0+1+3), that is kHeaderSize + 12.
  return kHeaderSize + 2 * (message.name.size() + message.source.size() + message.payload.size() + 3);
}

BusMessage MessageOf(const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  BusMessage message{{}, TextOf(name), TextOf(source), TextOf(payload)};
  if (header != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(header);
    // The version is read little-endian; only a version 2 header is copied whole.
    const bool version2 = (bytes[kVersionOffset] | (bytes[kVersionOffset + 1] << 8)) == kVersion2;
    std::memcpy(message.header.data(), bytes, version2 ? kHeaderSize : kVersion1HeaderSize);
  }
  return message;
}

Sender ThisProcess() {
  return Sender{kStampedProcess, kNoProgram, static_cast<DWORD>(::getpid()), static_cast<DWORD>(::geteuid())};
}

void StampHeader(BusMessage& message, DWORD session) {
  HeaderBytes& header = message.header;
  SetHeaderField(header, kVersionOffset, 2, kVersion2);
  SetHeaderField(header, kExtensionOffset, 2, kSessionExtension);
  SetHeaderField(header, kExtensionOffset + 2, 2, kSessionExtensionLength);
  SetHeaderField(header, kSessionOffset, 4, session);
  SetHeaderField(header, kTotalSizeOffset, 4, MessageBytes(message));
}

}  // namespace msgbus
