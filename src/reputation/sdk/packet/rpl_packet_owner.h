// An RPL packet owned by a scope.
#pragma once

#include <memory>

#include "reputation/sdk/packet/rpl_packet.h"

namespace rpl {

struct PacketDeleter {
  void operator()(RPL_Packet* packet) const noexcept { RPL_PacketDestroy(&packet); }
};
using OwnedPacket = std::unique_ptr<RPL_Packet, PacketDeleter>;

}  // namespace rpl
