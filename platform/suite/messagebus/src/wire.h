// The frames between a handle of the library and the broker, on a stream channel: each
// is a 32-bit length (of what follows), a kind byte and the kind's fields, little-endian;
// a text is a 32-bit count of UTF-16 units and the units; a message is its 108-byte
// header and its name, source and payload.
//
// To the broker: kHello (protocol, session, process id; the first frame), kPublish
// (alternate, message), kRequest (sequence, alternate, index, message), kSubscribe
// (sequence, subscription, pattern flag, text), kUnsubscribe (subscription), kCancel
// (index: the requester gave up). From the broker: kWelcome (handle; 0: the broker has no
// place for the client now), kAck (sequence, status: of a request or a subscription),
// kDeliver (subscriptions, message), kReply (index, message).
//
// Frames are outside input: a frame longer than kFrameLimit, shorter than its fields or
// with anything after them does not decode, and whoever sent it is dropped.
#pragma once

#include "bus_message.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace msgbus {

inline constexpr std::uint32_t kProtocol = 1;

// The longest frame: a message at the limit with the largest frame's own fields.
inline constexpr std::size_t kFrameLimit = kMessageLimit + 64;

enum class FrameKind : std::uint8_t {
  kHello = 1,
  kPublish = 2,
  kRequest = 3,
  kSubscribe = 4,
  kUnsubscribe = 5,
  kCancel = 6,
  kWelcome = 16,
  kAck = 17,
  kDeliver = 18,
  kReply = 19,
};

// One frame; the fields its kind has.
struct Frame {
  FrameKind kind = FrameKind::kHello;
  std::uint32_t protocol = 0;
  std::uint32_t session = 0;
  std::uint32_t processId = 0;
  std::uint64_t sequence = 0;
  std::uint64_t index = 0;
  std::uint64_t handle = 0;
  std::uint32_t status = 0;
  std::uint32_t subscription = 0;
  bool alternate = false;
  bool pattern = false;
  std::vector<std::uint32_t> subscriptions;  // kDeliver
  std::u16string text;                       // kSubscribe
  BusMessage message;                        // kPublish, kRequest, kDeliver, kReply

  bool operator==(const Frame&) const = default;
};

// The frame with its length in front.
std::vector<std::uint8_t> EncodeFrame(const Frame& frame);
// Appends to `out` what EncodeFrame makes of a kDeliver or kReply frame of `message`,
// without a copy of the message.
void AppendDeliver(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> subscriptions,
                   const BusMessage& message);
void AppendReply(std::vector<std::uint8_t>& out, std::uint64_t index, const BusMessage& message);

// A frame after its length (the kind byte and the fields); nothing when it is not one.
std::optional<Frame> DecodeFrame(std::span<const std::uint8_t> bytes);

// Cuts a byte stream into frames.
class FrameReader {
 public:
  // Where the next bytes read go (at least `minimum` of room).
  std::span<std::uint8_t> Space(std::size_t minimum = 64 * 1024);
  void Received(std::size_t count);
  // The next whole frame (after its length), valid until the reader is used again.
  // Nothing while it has not all come; false in `bad` when the stream holds a length over
  // kFrameLimit or of 0.
  std::optional<std::span<const std::uint8_t>> Next(bool& bad);

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace msgbus
