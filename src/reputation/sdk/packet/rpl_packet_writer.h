// Writing helpers shared by the RPL packet's writers. Each appends at the packet's write end
// and reports whether the bytes went in.
#pragma once

#include <cstdint>

#include "reputation/sdk/packet/rpl_packet_record.h"

namespace rpl {

inline constexpr std::int32_t kAddressSize = 16;
inline constexpr std::int32_t kConnV4Size = 4 + 4 + 2 + 2 + 1 + 1;
inline constexpr std::int32_t kConnV6Size = kAddressSize + kAddressSize + 2 + 2 + 1 + 1;
inline constexpr std::int32_t kHash64Size = 8;

bool Append(RPL_Packet& packet, const void* bytes, std::int32_t n);
bool AppendBe16(RPL_Packet& packet, std::uint16_t value);
bool AppendBe32(RPL_Packet& packet, std::uint32_t value);
// The first 8 bytes of the MD5 digest of the bytes.
bool AppendHash64(RPL_Packet& packet, const void* bytes, std::uint32_t length);
// The 16 bytes of an address: an IPv6 address as it is, else the IPv4-mapped form.
void AddressBytes(const Drel_Addr& address, unsigned char (&out)[kAddressSize]);
bool AppendConnV4(RPL_Packet& packet, std::uint32_t address1, std::uint32_t address2, std::uint16_t port1,
                  std::uint16_t port2, std::uint8_t protocol, std::uint8_t direction);
bool AppendConnV6(RPL_Packet& packet, const Drel_Addr& address1, const Drel_Addr& address2, std::uint16_t port1,
                  std::uint16_t port2, std::uint8_t protocol, std::uint8_t direction);

// One whole field of `valueSize` bytes written by `writeValue(packet)`. A value that its
// length word could not count is refused before anything is written.
template <class WriteValue>
int AddField(RPL_Packet* packet, std::uint32_t tag, std::int32_t valueSize, WriteValue&& writeValue) {
  if (!Valid(packet) || valueSize < 0) return 0;
  if (packet->lengthMode && valueSize > RPL_MAX_VALUE_LENGTH) return 0;
  return RPL_PacketFieldOpen(packet, tag) == 1 && writeValue(*packet) && RPL_PacketFieldClose(packet) == 1 ? 1 : 0;
}

}  // namespace rpl
