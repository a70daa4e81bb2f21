// The bodies of sharing packets: made empty for a type, and freed with what they own.
#pragma once

#include <cstdint>

#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"

namespace sharing {

inline bool KnownType(std::uint32_t type) {
  return type >= SQ_CONNSHARING_IPC_TYPE_ERROR && type <= SQ_CONNSHARING_IPC_TYPE_RESPONSE;
}

// Gives the cleared record an empty body of `type` (none for type 2); false when memory is
// short (the record stays without a body).
bool MakeBody(sq_connsharing_ipc_ipcpacket& packet, std::uint16_t type) noexcept;

// Frees the record's body and what it owns and forgets it; false when a part it held was no
// longer what it should be.
bool FreeBody(sq_connsharing_ipc_ipcpacket& packet) noexcept;

// The body of a record of the type that holds `Body`.
template <class Body>
Body& BodyOf(const sq_connsharing_ipc_ipcpacket& packet) {
  return *static_cast<Body*>(packet.body);
}

enum class MapAdd { kAdded, kKeyTaken, kNoMemory };
MapAdd AddToMap(sq_connsharing_ipc_body_map& map, std::uint16_t key, std::uint16_t value) noexcept;

}  // namespace sharing
