// The byte form in which values cross between processes: a writer that appends and a
// reader that never reads past what it was given.
//
// Numbers are little-endian and of fixed width; a length or count is a 32-bit number
// before what it counts. A reader that meets too few bytes, a length beyond its
// bounds or a value of the wrong kind fails for good: every later read fails too and
// Ok() tells so, so a decoder may read on and look once at the end.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::com::remoting {

// The most bytes one message may carry, and so the most any length read may say.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

class WireWriter {
 public:
  void U8(std::uint8_t value);
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  void U64(std::uint64_t value);
  void Guid(const GUID& value);
  // A 32-bit length and the bytes.
  void Bytes(std::span<const std::uint8_t> bytes);
  // A 32-bit count of UTF-16 code units and the units.
  void Text(std::u16string_view text);
  // Bytes as they are, without a length.
  void Raw(std::span<const std::uint8_t> bytes);

  // Where an ObjectMarshaller wrote an interface reference (so that it can give the
  // reference back when the message is abandoned).
  void NoteReference(std::size_t offset) { references_.push_back(offset); }
  std::span<const std::size_t> References() const { return references_; }

  const std::vector<std::uint8_t>& Data() const { return bytes_; }
  std::vector<std::uint8_t>& Data() { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> references_;
};

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool U8(std::uint8_t& value);
  bool U16(std::uint16_t& value);
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool Guid(GUID& value);
  // A length, at most `maxBytes` and at most what is left, and a view of the bytes.
  bool Bytes(std::span<const std::uint8_t>& bytes, std::size_t maxBytes = kMaxMessageBytes);
  bool Text(std::u16string& text, std::size_t maxUnits = kMaxMessageBytes / 2);
  // A count of items each at least `minItemBytes` long on the wire: fails when what is
  // left cannot hold that many (so no count makes a decoder allocate more than the
  // message could describe).
  bool Count(std::uint32_t& count, std::size_t minItemBytes);
  bool Raw(std::span<const std::uint8_t>& bytes, std::size_t size);

  // Marks the input as bad (a value of the wrong kind, say).
  void Fail() { ok_ = false; }
  bool Ok() const { return ok_; }
  std::size_t Left() const { return ok_ ? bytes_.size() - offset_ : 0; }
  // True when every byte was read and nothing failed.
  bool Done() const { return ok_ && offset_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

// A number `bytes` (1, 2, 4 or 8) wide: the low bytes of `bits`.
void WriteNumber(WireWriter& out, std::uint64_t bits, std::size_t bytes);
// 0 when the reader fails.
std::uint64_t ReadNumber(WireReader& in, std::size_t bytes);

// The u8 before a value that may be null: 0 none, 1 a value. False (and `in` failed) for
// another byte or none.
bool ReadPresence(WireReader& in, bool& present);

}  // namespace plat::com::remoting
