// The messages between a process and another process's object exporter (the byte
// layout is described in envelope.cpp).
#pragma once

#include <com/remoting/wire.h>
#include <winerror.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plat::com::remoting {

enum class MessageKind : std::uint8_t {
  kHello = 1,               // the first request of a connection: answered when served
  kCall = 2,                // a method call: `slot` of `iid` on the object
  kQueryInterface = 3,      // does the object answer `iid`? (the reply's status)
  kClaim = 4,               // one more reference of the connection; `slot` 1: a marshalled packet's
  kRelease = 5,             // `slot` references of the connection given back
  kAddMarshalRef = 6,       // one more reference for a marshalled packet
  kReleaseMarshalData = 7,  // a marshalled packet's reference given back
  kReply = 8,               // the answer to the request `callId`: `status`, then the payload
  kTaken = 9,               // the call `callId` runs (for a caller with a patience: call_watch.h)
};

struct MessageHeader {
  MessageKind kind = MessageKind::kReply;
  std::uint32_t callId = 0;
  HRESULT status = S_OK;
  std::uint64_t objectId = 0;
  IID iid{};
  std::uint32_t slot = 0;
};

// Whether the message waits for a reply.
bool IsRequest(MessageKind kind);

// A message with its frame's length in front: the header written, the payload to be
// appended to the writer, then Seal.
WireWriter StartMessage(const MessageHeader& header);
// Fills in the frame's length (and the status of a reply, when given).
void SealMessage(WireWriter& message, std::optional<HRESULT> status = std::nullopt);

// The frame's length from its first four bytes.
inline constexpr std::size_t kFramePrefixBytes = 4;
// The header that begins every message.
inline constexpr std::size_t kMessageHeaderBytes = 44;
std::uint32_t FrameLength(std::span<const std::uint8_t, kFramePrefixBytes> prefix);
// The largest frame a peer may send.
inline constexpr std::size_t kMaxFrameBytes = kMaxMessageBytes + 64;

// The payload of a claim and of a release of marshal data: the object's secret and the
// packet's (see exported_objects.h).
void WriteSecrets(WireWriter& out, std::uint64_t object, std::uint64_t packet);
// False for a payload that is not two secrets.
bool ReadSecrets(std::span<const std::uint8_t> payload, std::uint64_t& object, std::uint64_t& packet);

// Reads the header of a message (without its frame prefix); the payload is what follows.
// Nothing for a message of another protocol, version or an unknown kind.
std::optional<MessageHeader> ReadHeader(std::span<const std::uint8_t> message, std::span<const std::uint8_t>& payload);

}  // namespace plat::com::remoting
