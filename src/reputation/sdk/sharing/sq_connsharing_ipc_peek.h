// A look at the packet a receive buffer starts, before it has arrived whole.
#pragma once

#include <cstdint>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"

namespace sharing {

// Whether the buffer starts a packet that announces more than `limit` bytes in all.
inline bool AnnouncesMoreThan(Drel_Buffer* buffer, std::uint32_t limit) {
  const unsigned char* bytes = buffer_current(buffer);
  if (bytes == nullptr || Drel_BufferUnreadDataLen(buffer) < 8 || drel::LoadBe32(bytes) != SQ_CONNSHARING_IPC_MAGIC)
    return false;
  return std::uint64_t{4} + drel::LoadBe32(bytes + 4) > limit;
}

}  // namespace sharing
