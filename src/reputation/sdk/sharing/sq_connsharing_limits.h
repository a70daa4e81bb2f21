// The bounds that keep the sharing pipe fair between the SDK users of the machine, so that
// no program of the user that misbehaves on the pipe keeps the others off it. One place
// for all of them; each says why its number.
#pragma once

#include <cstdint>

namespace sharing::limits {

// Pipe instances one client process may hold at once, of the 31: an SDK user keeps one
// connection to the service; four leave room for a process with a few handles and keep
// one process from taking the pipe. A connection past the share is disconnected at once.
// (The service's own process is not held to it.)
inline constexpr std::uint32_t kInstancesPerProcess = 4;

// Platform milliseconds a connected client has to begin its first packet: a client
// connects when it has a request to send, and sends it at once.
inline constexpr std::uint32_t kFirstPacketMillis = 5000;

// Platform milliseconds a packet, once begun, has to arrive whole: a packet is at most
// some 64 KiB, which a pipe carries in well under a millisecond.
inline constexpr std::uint32_t kPacketMillis = 5000;

// Platform milliseconds a client that holds nothing at the service (no packet begun, no
// request relayed and unanswered) may stay connected while the pipe runs short of
// instances (fewer than a quarter free): the longest idle ones make room for others.
inline constexpr std::uint32_t kIdleMillis = 60000;

}  // namespace sharing::limits
