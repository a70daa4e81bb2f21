// What a sharing client sends and gets back, for the tests of the sharing service: request
// packets around connection queries, and the service's answers read off a pipe client.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"
#include "reputation/sdk/tests/sharing/ipc_packet_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_pipe_client.h"
#include "reputation/sdk/tests/transport/queued_query.h"

namespace sharingtest {

using sdktest::ConnectionQuery;

// A request packet; without attempts the field is left out (the service then makes 3).
inline Bytes RequestPacket(std::uint32_t id, const Bytes& rpl, std::uint32_t attemptMicros,
                           std::optional<std::uint32_t> attempts = 3) {
  RawPacket raw;
  raw.packetId = id;
  raw.type = SQ_CONNSHARING_IPC_TYPE_REQUEST;
  PutBe32(raw.body, attemptMicros);
  PutBe32(raw.body, static_cast<std::uint32_t>(rpl.size()));
  raw.body.insert(raw.body.end(), rpl.begin(), rpl.end());
  if (attempts) PutBe32(raw.body, *attempts);
  return raw.Build();
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One answer of the service.
struct Reply {
  std::uint16_t type = 0;
  std::uint32_t id = 0;
  std::uint16_t code = 0;  // an error's code, a response's result
  Bytes rpl;               // a response's RPL packet
};

// The next whole packet the client receives; nothing when none comes within the patience.
inline std::optional<Reply> NextReply(PipeClient& client) {
  const std::string prefix = client.Receive(8);
  if (prefix.size() < 8) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
  const std::uint32_t length = static_cast<std::uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
  if (length < 4 || length > 1024 * 1024) return std::nullopt;
  const std::string rest = client.Receive(length - 4);
  if (rest.size() < length - 4) return std::nullopt;
  const std::string whole = prefix + rest;
  Buffer wire(Bytes(whole.begin(), whole.end()));
  Record record;
  if (sq_connsharing_ipc_rawpacket_parseandcreate(wire.get(), record.get()) != SQ_CONNSHARING_IPC_PARSE_OK)
    return std::nullopt;
  Reply reply;
  reply.type = record->type;
  reply.id = record->packet_id;
  if (reply.type == SQ_CONNSHARING_IPC_TYPE_ERROR) reply.code = record.body<sq_connsharing_ipc_body_error>().code;
  if (reply.type == SQ_CONNSHARING_IPC_TYPE_RESPONSE) {
    reply.code = record.body<sq_connsharing_ipc_body_response>().result;
    reply.rpl = RplBytes(record.body<sq_connsharing_ipc_body_response>().rpl);
  }
  return reply;
}

// The sequence number in the header group of an answer's RPL packet (0 without one).
inline std::uint32_t AnsweredSequence(const Bytes& rpl) {
  if (rpl.empty()) return 0;
  rpl::OwnedPacket packet = sdktest::PacketOf(rpl);
  std::int32_t group = -1, tag = -1, length = 0;
  while (RPL_PacketNextField(packet.get(), &group, &tag, &length) == 1) {
    std::uint32_t value = 0;
    if (tag == 1) return RPL_PacketReadU32(packet.get(), &value) == 1 ? value : 0;
    if (tag >= 0 && length > 0) RPL_PacketReadData(packet.get(), nullptr, length);
  }
  return 0;
}

}  // namespace sharingtest
