// Sharing packets for the codec's tests: raw packets built field by field (so that any field
// can be wrong), records owned by a scope, and a receive buffer.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/tests/sample_data.h"

namespace sharingtest {

using sdktest::Bytes;

inline void PutBe16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

inline void PutBe32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

inline Bytes Be16(std::uint16_t value) {
  Bytes out;
  PutBe16(out, value);
  return out;
}

inline Bytes Be32(std::uint32_t value) {
  Bytes out;
  PutBe32(out, value);
  return out;
}

// CRC-32 by zlib, a check independent of the SDK's own.
inline std::uint32_t ZlibCrc(const unsigned char* bytes, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(n)));
}

// A packet on the wire; every field defaults to a well-formed type-2 packet and the lengths
// follow the parts unless given.
struct RawPacket {
  std::uint32_t magic = SQ_CONNSHARING_IPC_MAGIC;
  std::optional<std::uint32_t> length;
  std::uint16_t headerLength = SQ_CONNSHARING_IPC_HEADER_LENGTH;
  std::uint32_t packetId = 7;
  std::uint16_t type = SQ_CONNSHARING_IPC_TYPE_EMPTY;
  std::uint16_t version = SQ_CONNSHARING_IPC_VERSION;
  std::uint16_t reserved = 0;
  std::optional<std::uint32_t> bodyLength;
  std::uint8_t crcFlag = 0;
  std::uint32_t reserved2 = 0;
  Bytes extraHeader;  // bytes between the 21 header bytes and the body
  Bytes body;
  Bytes afterBody;    // bytes after the body, before the CRC
  bool appendCrc = false;

  Bytes Build() const {
    Bytes out;
    PutBe32(out, magic);
    PutBe32(out, 0);  // the length, below
    PutBe16(out, headerLength);
    PutBe32(out, packetId);
    PutBe16(out, type);
    PutBe16(out, version);
    PutBe16(out, reserved);
    PutBe32(out, bodyLength.value_or(static_cast<std::uint32_t>(body.size())));
    out.push_back(crcFlag);
    PutBe32(out, reserved2);
    out.insert(out.end(), extraHeader.begin(), extraHeader.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), afterBody.begin(), afterBody.end());
    const std::uint32_t total = static_cast<std::uint32_t>(out.size()) + (appendCrc ? 4 : 0);
    const std::uint32_t lengthField = length.value_or(total - 4);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(lengthField >> (24 - 8 * i));
    if (appendCrc) PutBe32(out, ZlibCrc(out.data() + 4, out.size() - 4));
    return out;
  }
};

// A record that frees its body however the test ends.
class Record {
 public:
  Record() { sq_connsharing_ipc_ipcpacket_init(&packet_); }
  ~Record() { sq_connsharing_ipc_ipcpacket_uninit(&packet_); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  sq_connsharing_ipc_ipcpacket* get() { return &packet_; }
  // The record emptied for another parse (the parser clears it without freeing a body).
  sq_connsharing_ipc_ipcpacket* fresh() {
    sq_connsharing_ipc_ipcpacket_uninit(&packet_);
    return &packet_;
  }
  sq_connsharing_ipc_ipcpacket* operator->() { return &packet_; }
  template <class Body>
  Body& body() {
    return *static_cast<Body*>(packet_.body);
  }

 private:
  sq_connsharing_ipc_ipcpacket packet_{};
};

class Buffer {
 public:
  Buffer() { EXPECT_EQ(Drel_BufferCreate(&buffer_), 1); }
  explicit Buffer(const Bytes& bytes) : Buffer() { Append(bytes); }
  ~Buffer() { Drel_BufferDestroy(&buffer_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  Drel_Buffer* get() { return buffer_; }
  void Append(const Bytes& bytes) {
    if (bytes.empty()) return;
    EXPECT_EQ(Drel_BufferAddData(buffer_, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
  }
  std::int32_t ReadPosition() { return Drel_BufferReadPosGet(buffer_); }
  Bytes Unread() {
    const unsigned char* p = buffer_current(buffer_);
    return Bytes(p, p + Drel_BufferUnreadDataLen(buffer_));
  }

 private:
  Drel_Buffer* buffer_ = nullptr;
};

// The bytes of an RPL packet.
inline Bytes RplBytes(RPL_Packet* rpl) {
  const unsigned char* whole = nullptr;
  std::int32_t length = 0;
  EXPECT_EQ(RPL_PacketGetWhole(rpl, &whole, &length), 1);
  return whole == nullptr ? Bytes{} : Bytes(whole, whole + length);
}

}  // namespace sharingtest
