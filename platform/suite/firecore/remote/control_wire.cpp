/*
 * Encodes test-control records (matched rules, events, replies, connection and endpoint rows) into
 * a Writer and decodes them from a Reader, with one Put and one Take per record type. Each Take
 * reads fields in exactly the order its Put writes them. Both are built from shared helpers for
 * GUIDs, addresses and length-prefixed UTF-16 text, and each Take returns the Reader's Ok state
 * once every field is read. Nested lists go through PutList and TakeList, which reuse the same
 * per-type Put and Take.
 */
#include "control_wire.h"

#include <algorithm>

namespace hvxfwctl::wire {

// Writes the GUID field by field rather than as the struct's memory, and TakeGuid reads the same
// four parts back in the same order.
void PutGuid(Writer& out, const GUID& guid) {
  out.U32(guid.Data1);
  out.U16(guid.Data2);
  out.U16(guid.Data3);
  out.Bytes(guid.Data4);
}

// The address bytes go before the version, and TakeAddress reads them in that order.
void PutAddress(Writer& out, const FireAddress& address) {
  out.Bytes(address.address);
  out.U32(address.version);
}

// The prefix counts UTF-16 code units, not bytes, so u"abc" goes out as 3 followed by three units.
void PutText(Writer& out, std::u16string_view text) {
  out.U32(static_cast<std::uint32_t>(text.size()));
  out.Text16(text);
}

GUID TakeGuid(Reader& in) {
  GUID guid{};
  guid.Data1 = in.U32();
  guid.Data2 = in.U16();
  guid.Data3 = in.U16();
  // Data4's size is taken from the struct, so the byte count matches what Bytes wrote for it.
  const auto tail = in.Bytes(sizeof guid.Data4);
  std::copy(tail.begin(), tail.end(), guid.Data4);
  return guid;
}

FireAddress TakeAddress(Reader& in) {
  FireAddress address{};
  const auto bytes = in.Bytes(sizeof address.address);
  std::copy(bytes.begin(), bytes.end(), address.address);
  address.version = in.U32();
  return address;
}

std::u16string TakeText(Reader& in) { return in.Text16(in.U32()); }

void Put(Writer& out, const MatchedRule& match) {
  PutGuid(out, match.group);
  PutGuid(out, match.policy);
  PutGuid(out, match.rule);
}

// Success is reported only through in.Ok() after every field has been read, so callers must check
// the return.
bool Take(Reader& in, MatchedRule& match) {
  match.group = TakeGuid(in);
  match.policy = TakeGuid(in);
  match.rule = TakeGuid(in);
  return in.Ok();
}

// Any change to the order or width of a field here must be made in Take for EventSpec too, or
// every later field shifts.
void Put(Writer& out, const EventSpec& event) {
  PutGuid(out, event.ruleUid);
  out.U64(event.eventId);
  out.U32(event.action);
  out.U32(event.logType);
  out.U64(event.time);
  PutAddress(out, event.source);
  PutAddress(out, event.destination);
  out.U8(event.protocol);
  out.U16(event.sourcePort);
  out.U16(event.destinationPort);
  out.U64(event.processId);
  // A presence byte: 1 followed by the 16 digest bytes, or 0 with nothing after it.
  out.U8(event.md5 ? 1 : 0);
  if (event.md5) out.Bytes(*event.md5);
  out.U32(event.direction);
  PutText(out, event.imagePath);
  PutList(out, event.furtherMatches);
  out.U64(event.firstByteCount);
  out.U64(event.secondByteCount);
  out.U64(event.connectionId);
}

bool Take(Reader& in, EventSpec& event) {
  event.ruleUid = TakeGuid(in);
  event.eventId = in.U64();
  event.action = in.U32();
  event.logType = in.U32();
  event.time = in.U64();
  event.source = TakeAddress(in);
  event.destination = TakeAddress(in);
  event.protocol = in.U8();
  event.sourcePort = in.U16();
  event.destinationPort = in.U16();
  event.processId = in.U64();
  // Any nonzero flag counts as present; with 0, event.md5 keeps whatever it held before.
  if (in.U8() != 0) {
    std::array<BYTE, 16> md5{};
    const auto bytes = in.Bytes(md5.size());
    std::copy(bytes.begin(), bytes.end(), md5.begin());
    event.md5 = md5;
  }
  event.direction = in.U32();
  event.imagePath = TakeText(in);
  // furtherMatches is replaced only when the list reads.
  if (auto matches = TakeList<MatchedRule>(in)) event.furtherMatches = std::move(*matches);
  event.firstByteCount = in.U64();
  event.secondByteCount = in.U64();
  event.connectionId = in.U64();
  return in.Ok();
}

void Put(Writer& out, const Reply& reply) {
  out.U64(reply.eventId);
  out.U32(reply.action);
  out.U32(reply.reserved1);
  out.U32(reply.reserved2);
  out.U8(reply.violation ? 1 : 0);
}

bool Take(Reader& in, Reply& reply) {
  reply.eventId = in.U64();
  reply.action = in.U32();
  reply.reserved1 = in.U32();
  reply.reserved2 = in.U32();
  reply.violation = in.U8() != 0;
  return in.Ok();
}

void Put(Writer& out, const Connection& row) {
  PutAddress(out, row.remoteAddress);
  out.U16(row.firstPort);
  out.U16(row.secondPort);
  out.U64(row.processId);
  out.U64(row.connectionId);
  out.U64(row.firstByteCount);
  out.U64(row.secondByteCount);
  // The bool goes out as one byte, and Take treats any nonzero byte as true.
  out.U8(row.directionFlag ? 1 : 0);
  PutText(out, row.imagePath);
}

bool Take(Reader& in, Connection& row) {
  row.remoteAddress = TakeAddress(in);
  row.firstPort = in.U16();
  row.secondPort = in.U16();
  row.processId = in.U64();
  row.connectionId = in.U64();
  row.firstByteCount = in.U64();
  row.secondByteCount = in.U64();
  row.directionFlag = in.U8() != 0;
  row.imagePath = TakeText(in);
  return in.Ok();
}

void Put(Writer& out, const Endpoint& row) {
  out.U16(row.port);
  out.U64(row.processId);
  out.U64(row.endpointId);
  PutText(out, row.imagePath);
}

bool Take(Reader& in, Endpoint& row) {
  row.port = in.U16();
  row.processId = in.U64();
  row.endpointId = in.U64();
  row.imagePath = TakeText(in);
  return in.Ok();
}

}  // namespace hvxfwctl::wire
