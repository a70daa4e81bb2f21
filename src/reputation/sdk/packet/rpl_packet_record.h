// The RPL packet's record and the helpers its writer and reader share.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/base/drel_buffer_record.h"
#include "reputation/sdk/packet/rpl_packet.h"

namespace rpl {

inline constexpr std::uint32_t kPacketMagic = 0x52504C50;  // "RPLP" read as a number
inline constexpr std::uint32_t kDeadMagic = ~kPacketMagic;
inline constexpr std::int32_t kNone = -1;
inline constexpr std::uint16_t kLengthBit = 0x8000;
inline constexpr std::uint32_t kHeaderSize = 4;

struct BufferDeleter {
  void operator()(Drel_Buffer* buffer) const { Drel_BufferDestroy(&buffer); }
};
using OwnedBuffer = std::unique_ptr<Drel_Buffer, BufferDeleter>;

// Where the walker stands.
struct Walk {
  bool groupsInUse = false;      // the first header named the request header group
  bool headerRead = false;
  std::int32_t groupTag = kNone;
  std::int32_t fieldTag = kNone;
  std::int32_t valueLength = 0;
  std::int32_t valueEnd = kNone;  // unread length where the current value ends; -1: the packet's end
};

}  // namespace rpl

struct RPL_Packet {
  std::uint32_t magic = rpl::kPacketMagic;
  std::uint32_t sequence = 0;
  bool lengthMode = false;
  rpl::OwnedBuffer buffer;
  // The key of a signed packet; no packet is signed yet, so RPL_PacketFinish has no field
  // to add.
  std::unique_ptr<unsigned char[]> md5Key;
  // Writing: the unread length just after the open header, -1 when none is open.
  std::int32_t openGroupStart = rpl::kNone;
  std::int32_t openFieldStart = rpl::kNone;
  // The counted list of the message encoders: its position and count.
  std::int32_t countedListPosition = rpl::kNone;
  std::uint32_t countedListCount = 0;
  rpl::Walk walk;
};

namespace rpl {

inline bool Valid(const RPL_Packet* packet) { return packet != nullptr && packet->magic == kPacketMagic; }

inline std::int32_t Unread(const RPL_Packet& packet) { return packet.buffer->write - packet.buffer->read; }

inline unsigned char* Current(const RPL_Packet& packet) { return packet.buffer->data.get() + packet.buffer->read; }

// The value bytes of a text argument: its length, or up to the terminator for -1; false for
// a null text, a length below -1 or one above the limit.
bool TextLength(const void* text, std::int32_t length, std::int32_t limit, std::int32_t& out);

}  // namespace rpl
