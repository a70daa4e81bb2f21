// The 108-byte message header of the suite's message bus, little-endian, kept as bytes
// and read and written field by field:
//
//   0  2  header mark (1)              12 80  the bus's own bytes
//   2  4  total size in bytes          92  8  reply index
//   6  4  flags                       100  2  extension type (11: session)
//  10  2  header version (2)          102  2  extension length (8)
//                                     104  4  session id
//
// Of the bus's own bytes, 36-51 of a message the bus delivers carry its stamp: who sent
// the message as the bus knows it (never as the sender says); the library never writes
// them, it keeps what the bus delivered:
//  36  2  kind (1: a process's handle; 2: the bus's host, a participant it hosts or the
//         bus itself; 0: not stamped, a message no bus delivered)
//  38  2  the suite's registered program the process runs, or the participant
//  40  4  process id                   44  4  user id
//
// The total size counts the header and the three texts as UTF-16 with a NUL each. A
// version-1 header is the first 100 bytes only. Flag bit 0 marks a reply, bit 1 a
// request that expects one; bit 4 a reply whose non-reply copy is sent, bit 3 a
// sender's wish that none be.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Tavin {

// Who sent a delivered message, as the bus stamped it.
struct BusStamp {
  static constexpr WORD kProcess = 1;
  static constexpr WORD kHost = 2;
  // Programs and participants.
  static constexpr WORD kNoProgram = 0;
  static constexpr WORD kAlertManager = 0x101;
  static constexpr WORD kSettingsManager = 0x102;

  WORD kind = 0;
  WORD program = kNoProgram;
  DWORD processId = 0;
  DWORD userId = 0;
};

struct MessageHeader {
  static constexpr std::size_t kSize = 108;
  static constexpr std::size_t kVersion1Size = 100;
  static constexpr std::size_t kTotalSizeOffset = 2;
  static constexpr std::size_t kFlagsOffset = 6;
  static constexpr std::size_t kVersionOffset = 10;
  static constexpr std::size_t kReplyIndexOffset = 92;
  static constexpr std::size_t kSessionOffset = 104;

  static constexpr DWORD kReplyFlag = 1u << 0;
  static constexpr DWORD kRequestFlag = 1u << 1;
  static constexpr DWORD kNoCopyFlag = 1u << 3;
  static constexpr DWORD kCopySentFlag = 1u << 4;

  std::array<std::uint8_t, kSize> bytes{};

  // The library's template: mark 1, version 2, the session extension, all else 0.
  static const MessageHeader& Template();

  // Copies a received header into `destination`: the template first; then all 108 bytes
  // of a version-2 `source`, or the first 100 of another version, whose total size then
  // grows by 8 and whose version becomes 2 (the session stays the template's 0).
  static void assign(MessageHeader& destination, const MessageHeader* source);

  std::uint64_t Field(std::size_t offset, std::size_t size) const;
  void SetField(std::size_t offset, std::size_t size, std::uint64_t value);

  DWORD totalSize() const { return static_cast<DWORD>(Field(kTotalSizeOffset, 4)); }
  void setTotalSize(DWORD size) { SetField(kTotalSizeOffset, 4, size); }
  DWORD flags() const { return static_cast<DWORD>(Field(kFlagsOffset, 4)); }
  void setFlags(DWORD flags) { SetField(kFlagsOffset, 4, flags); }
  WORD version() const { return static_cast<WORD>(Field(kVersionOffset, 2)); }
  std::uint64_t replyIndex() const { return Field(kReplyIndexOffset, 8); }
  void setReplyIndex(std::uint64_t index) { SetField(kReplyIndexOffset, 8, index); }
  // Only a version-2 header carries one.
  std::optional<DWORD> sessionId() const;
  // The bus's stamp of a delivered message.
  BusStamp busStamp() const;
};

}  // namespace Tavin
