// RPL packets in tests: owned packets, their bytes as hexadecimal text and packets made from
// such text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"

namespace sdktest {

inline rpl::OwnedPacket NewPacket(bool lengths) {
  RPL_Packet* packet = nullptr;
  EXPECT_EQ(RPL_PacketInit(&packet), 1);
  EXPECT_EQ(RPL_PacketSetLengthFlag(packet, lengths ? 1 : 0), 1);
  return rpl::OwnedPacket(packet);
}

// Every byte of the packet.
inline Bytes WholeBytes(RPL_Packet* packet) {
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  EXPECT_EQ(RPL_PacketGetWhole(packet, &bytes, &length), 1);
  return bytes == nullptr ? Bytes{} : Bytes(bytes, bytes + length);
}

inline std::string Hex(const Bytes& bytes) { return HexText(bytes.data(), bytes.size()); }

inline std::string WholeHex(RPL_Packet* packet) { return Hex(WholeBytes(packet)); }

// The hexadecimal text without spaces, as WholeHex gives it.
inline std::string Compact(const std::string& text) { return Hex(FromHex(text)); }

inline rpl::OwnedPacket PacketOf(const Bytes& bytes) {
  rpl::OwnedPacket packet = NewPacket(false);
  EXPECT_EQ(RPL_PacketSetData(packet.get(), bytes.data(), static_cast<std::int32_t>(bytes.size())), 1);
  return packet;
}

// One header as the walker reports it.
struct Header {
  std::int32_t group;
  std::int32_t field;
  std::int32_t length;
  bool operator==(const Header&) const = default;
};

inline void PrintTo(const Header& h, std::ostream* out) {
  *out << "{" << h.group << ", " << h.field << ", " << h.length << "}";
}

// Every header of the packet, reading no value.
inline std::vector<Header> WalkHeaders(RPL_Packet* packet) {
  std::vector<Header> headers;
  Header h{};
  while (RPL_PacketNextField(packet, &h.group, &h.field, &h.length) == 1) headers.push_back(h);
  return headers;
}

}  // namespace sdktest
