// Connection queries for the tests of the network manager: the RPL query and its queueing on
// a handle's running manager, with a token of the test as its user data.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"
#include "reputation/sdk/transport/sq_netmanager.h"

namespace sdktest {

// A connection query from `address` to 198.51.100.1:443, with the client's own sequence.
inline Bytes ConnectionQuery(std::uint32_t sequence, const std::string& address) {
  rpl::OwnedPacket packet = NewPacket(true);
  RPL_PacketWriteRequestHeader(packet.get(), sequence, "serial", "device", nullptr, nullptr, nullptr, nullptr);
  RPL_PacketGroupOpen(packet.get(), 3);
  in_addr from{}, to{};
  inet_pton(AF_INET, address.c_str(), &from);
  inet_pton(AF_INET, "198.51.100.1", &to);
  RPL_PacketAddConnV4Field(packet.get(), 25, from.s_addr, to.s_addr, 1000, 443, 6, 12);
  RPL_PacketFinish(packet.get());
  return WholeBytes(packet.get());
}

// How a queued query is retried and timed.
struct QueryTiming {
  std::int32_t attempts = 3;
  std::uint32_t attemptMicros = 2000000;
  std::uint32_t totalMicros = 600000000;
};

// Queues a connection query from 192.0.2.<n> on the handle's manager, `token` its user data
// for `completion`; its sequence (the manager must take it).
inline std::uint32_t QueueConnectionQuery(sq_handle* handle, int n, sq_net_completion completion,
                                          std::uint32_t token, const QueryTiming& timing = {}) {
  std::uint32_t sequence = 0;
  EXPECT_EQ(sq_net_get_next_sequence(handle, &sequence), 0);
  const Bytes query = ConnectionQuery(sequence, "192.0.2." + std::to_string(n));
  RPL_Packet* packet = nullptr;
  EXPECT_EQ(RPL_PacketInit(&packet), 1);
  EXPECT_EQ(RPL_PacketSetData(packet, query.data(), static_cast<std::int32_t>(query.size())), 1);
  EXPECT_EQ(sq_netmanager_send(handle, 0, sequence, packet, completion, timing.attemptMicros, timing.attempts,
                               timing.totalMicros, reinterpret_cast<void*>(static_cast<std::uintptr_t>(token))),
            SQ_NETSEND_QUEUED);
  return sequence;
}

}  // namespace sdktest
