#include "control_wire.h"

#include <algorithm>

namespace hvxfwctl::wire {

void Writer::Guid(const GUID& guid) {
  U32(guid.Data1);
  U16(guid.Data2);
  U16(guid.Data3);
  for (const BYTE b : guid.Data4) U8(b);
}

void Writer::Address(const FireAddress& address) {
  for (const BYTE b : address.address) U8(b);
  U32(address.version);
}

void Writer::Text(std::u16string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (const char16_t c : text) U16(c);
}

bool Reader::Has(std::size_t count) {
  if (ok_ && count <= data_.size() - pos_) return true;
  ok_ = false;
  return false;
}

std::uint64_t Reader::Le(int count) {
  if (!Has(static_cast<std::size_t>(count))) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += static_cast<std::size_t>(count);
  return v;
}

GUID Reader::Guid() {
  GUID guid{};
  guid.Data1 = U32();
  guid.Data2 = U16();
  guid.Data3 = U16();
  for (BYTE& b : guid.Data4) b = U8();
  return guid;
}

FireAddress Reader::Address() {
  FireAddress address{};
  for (BYTE& b : address.address) b = U8();
  address.version = U32();
  return address;
}

std::u16string Reader::Text() {
  const std::uint32_t units = U32();
  std::u16string text;
  if (!ok_ || units > (data_.size() - pos_) / 2) {
    ok_ = false;
    return text;
  }
  text.reserve(units);
  for (std::uint32_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(U16()));
  return text;
}

void Put(Writer& out, const MatchedRule& match) {
  out.Guid(match.group);
  out.Guid(match.policy);
  out.Guid(match.rule);
}

bool Take(Reader& in, MatchedRule& match) {
  match.group = in.Guid();
  match.policy = in.Guid();
  match.rule = in.Guid();
  return in.Ok();
}

void Put(Writer& out, const EventSpec& event) {
  out.Guid(event.ruleUid);
  out.U64(event.eventId);
  out.U32(event.action);
  out.U32(event.logType);
  out.U64(event.time);
  out.Address(event.source);
  out.Address(event.destination);
  out.U8(event.protocol);
  out.U16(event.sourcePort);
  out.U16(event.destinationPort);
  out.U64(event.processId);
  out.U8(event.md5 ? 1 : 0);
  if (event.md5)
    for (const BYTE b : *event.md5) out.U8(b);
  out.U32(event.direction);
  out.Text(event.imagePath);
  out.List(event.furtherMatches);
  out.U64(event.firstByteCount);
  out.U64(event.secondByteCount);
  out.U64(event.connectionId);
}

bool Take(Reader& in, EventSpec& event) {
  event.ruleUid = in.Guid();
  event.eventId = in.U64();
  event.action = in.U32();
  event.logType = in.U32();
  event.time = in.U64();
  event.source = in.Address();
  event.destination = in.Address();
  event.protocol = in.U8();
  event.sourcePort = in.U16();
  event.destinationPort = in.U16();
  event.processId = in.U64();
  if (in.U8() != 0) {
    std::array<BYTE, 16> md5{};
    for (BYTE& b : md5) b = in.U8();
    event.md5 = md5;
  }
  event.direction = in.U32();
  event.imagePath = in.Text();
  if (auto matches = in.List<MatchedRule>()) event.furtherMatches = std::move(*matches);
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
  out.Address(row.remoteAddress);
  out.U16(row.firstPort);
  out.U16(row.secondPort);
  out.U64(row.processId);
  out.U64(row.connectionId);
  out.U64(row.firstByteCount);
  out.U64(row.secondByteCount);
  out.U8(row.directionFlag ? 1 : 0);
  out.Text(row.imagePath);
}

bool Take(Reader& in, Connection& row) {
  row.remoteAddress = in.Address();
  row.firstPort = in.U16();
  row.secondPort = in.U16();
  row.processId = in.U64();
  row.connectionId = in.U64();
  row.firstByteCount = in.U64();
  row.secondByteCount = in.U64();
  row.directionFlag = in.U8() != 0;
  row.imagePath = in.Text();
  return in.Ok();
}

void Put(Writer& out, const Endpoint& row) {
  out.U16(row.port);
  out.U64(row.processId);
  out.U64(row.endpointId);
  out.Text(row.imagePath);
}

bool Take(Reader& in, Endpoint& row) {
  row.port = in.U16();
  row.processId = in.U64();
  row.endpointId = in.U64();
  row.imagePath = in.Text();
  return in.Ok();
}

}  // namespace hvxfwctl::wire
