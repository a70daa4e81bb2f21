// The messages between a process and another process's object exporter.
//
// A connection carries frames both ways, each a 32-bit little-endian length and then
// that many bytes of one message. Every number is little-endian.
//
//   offset size  field
//        0    4  magic, the bytes "PXCM"
//        4    2  version, 1
//        6    1  kind: 1 hello, 2 call, 3 query interface, 4 claim, 5 release,
//                6 add marshal reference, 7 release marshal data, 8 reply, 9 taken
//        7    1  zero
//        8    4  call id: chosen by the requester, echoed by the reply (0 for messages
//                without a reply)
//       12    4  status: a reply's HRESULT (S_OK: the payload is the call's answer); in
//                a call or a query interface the caller's patience in milliseconds (0:
//                none), for which the exporter acknowledges the call with "taken"
//                messages (call_watch.h); zero in other requests
//       16    8  object id: the exporter's number for the object's identity
//       24   16  interface id (GUID: 32-bit, 16-bit, 16-bit, 8 bytes)
//       40    4  slot: the method's vtable slot of a call; the count of a release; 1 in a
//                claim that takes a marshalled packet's reference, else 0
//       44       payload: a call's in-arguments, a reply's HRESULT and out-arguments, as
//                the interface's table writes them; in a claim and a release of marshal
//                data the object's 64-bit secret and the packet's (0 for none), as the
//                reference carried them; in the reply to an add marshal reference the new
//                packet's 64-bit secret
//
// An object is served (calls, query interface, add marshal reference) only to a
// connection that holds a reference to it, which it gets by a claim naming the object's
// secret.
//
// Requests (hello, call, query interface, add marshal reference) are answered by one
// reply with the same call id on the same connection; the others are not answered. A
// call or query interface with a patience is also acknowledged by "taken" messages with
// its call id (no payload) while it runs.
#include "remoting/envelope.h"

#include <winerror.h>

#include <cstring>

namespace plat::com::remoting {
namespace {

constexpr std::uint32_t kMagic = 0x4D435850;  // "PXCM"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kStatusOffset = 12;

void PutU32At(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool IsRequest(MessageKind kind) {
  return kind == MessageKind::kHello || kind == MessageKind::kCall || kind == MessageKind::kQueryInterface ||
         kind == MessageKind::kAddMarshalRef;
}

WireWriter StartMessage(const MessageHeader& header) {
  WireWriter out;
  out.Data().reserve(kFramePrefixBytes + kMessageHeaderBytes + 64);
  out.U32(0);  // the frame's length, filled in by SealMessage
  out.U32(kMagic);
  out.U16(kVersion);
  out.U8(static_cast<std::uint8_t>(header.kind));
  out.U8(0);
  out.U32(header.callId);
  out.U32(static_cast<std::uint32_t>(header.status));
  out.U64(header.objectId);
  out.Guid(header.iid);
  out.U32(header.slot);
  return out;
}

void SealMessage(WireWriter& message, std::optional<HRESULT> status) {
  auto& bytes = message.Data();
  PutU32At(bytes, 0, static_cast<std::uint32_t>(bytes.size() - kFramePrefixBytes));
  if (status) PutU32At(bytes, kFramePrefixBytes + kStatusOffset, static_cast<std::uint32_t>(*status));
}

std::uint32_t FrameLength(std::span<const std::uint8_t, kFramePrefixBytes> prefix) {
  return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
         static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
}

void WriteSecrets(WireWriter& out, std::uint64_t object, std::uint64_t packet) {
  out.U64(object);
  out.U64(packet);
}

bool ReadSecrets(std::span<const std::uint8_t> payload, std::uint64_t& object, std::uint64_t& packet) {
  WireReader in(payload);
  in.U64(object);
  in.U64(packet);
  return in.Done();
}

std::optional<MessageHeader> ReadHeader(std::span<const std::uint8_t> message, std::span<const std::uint8_t>& payload) {
  WireReader in(message);
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  std::uint8_t kind = 0;
  std::uint8_t zero = 0;
  std::uint32_t status = 0;
  MessageHeader header;
  in.U32(magic);
  in.U16(version);
  in.U8(kind);
  in.U8(zero);
  in.U32(header.callId);
  in.U32(status);
  in.U64(header.objectId);
  in.Guid(header.iid);
  in.U32(header.slot);
  if (!in.Ok() || magic != kMagic || version != kVersion || zero != 0 ||
      kind < static_cast<std::uint8_t>(MessageKind::kHello) || kind > static_cast<std::uint8_t>(MessageKind::kTaken))
    return std::nullopt;
  header.kind = static_cast<MessageKind>(kind);
  header.status = static_cast<HRESULT>(status);
  payload = message.subspan(kMessageHeaderBytes);
  return header;
}

}  // namespace plat::com::remoting
