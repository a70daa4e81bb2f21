/*
 * Encodes fixed-width integers, GUIDs, length-prefixed byte runs and UTF-16 text as little-endian
 * bytes appended to a growing buffer, and decodes them back with bounds checks. The reader keeps
 * an offset and a sticky ok flag. Once any read fails, every later read also fails and yields zero
 * or empty, so a caller can read a whole structure and test the flag once. Lengths and counts are
 * checked against the bytes left and against kMaxMessageBytes before anything is sized from them.
 * WriteNumber, ReadNumber and ReadPresence build on these for variable-width numbers and the
 * one-byte null flag.
 */
#include <com/remoting/wire.h>

#include <cstring>

namespace plat::com::remoting {

namespace {

template <typename T>
void Append(std::vector<std::uint8_t>& bytes, T value) {
  // Emits the low byte first whatever the host's byte order, since it shifts rather than copies.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void WireWriter::U8(std::uint8_t value) { bytes_.push_back(value); }
void WireWriter::U16(std::uint16_t value) { Append(bytes_, value); }
void WireWriter::U32(std::uint32_t value) { Append(bytes_, value); }
void WireWriter::U64(std::uint64_t value) { Append(bytes_, value); }

// Data1–Data3 go as little-endian integers and Data4 as its eight raw bytes, 16 bytes in all.
void WireWriter::Guid(const GUID& value) {
  U32(value.Data1);
  U16(value.Data2);
  U16(value.Data3);
  Raw(value.Data4);
}

void WireWriter::Bytes(std::span<const std::uint8_t> bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  Raw(bytes);
}

void WireWriter::Text(std::u16string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) U16(static_cast<std::uint16_t>(unit));
}

void WireWriter::Raw(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

namespace {

template <typename T>
bool Take(std::span<const std::uint8_t> bytes, std::size_t& offset, bool& ok, T& value) {
  value = 0;
  // bytes.size() - offset cannot underflow, because offset only ever advances past bytes already
  // checked to be there. Once ok is false, no byte is consumed. Example: with 3 bytes left, a U32
  // read fails.
  if (!ok || bytes.size() - offset < sizeof(T)) {
    ok = false;
    return false;
  }
  T result = 0;
  // Each byte is widened to T before its shift by 8·i. This matters for U64, where shifting an int
  // by 32 or more would be undefined. For example, bytes 0x34 0x12 give 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  offset += sizeof(T);
  value = result;
  return true;
}

}  // namespace

bool WireReader::U8(std::uint8_t& value) { return Take(bytes_, offset_, ok_, value); }
bool WireReader::U16(std::uint16_t& value) { return Take(bytes_, offset_, ok_, value); }
bool WireReader::U32(std::uint32_t& value) { return Take(bytes_, offset_, ok_, value); }
bool WireReader::U64(std::uint64_t& value) { return Take(bytes_, offset_, ok_, value); }

bool WireReader::Guid(GUID& value) {
  value = GUID{};
  std::span<const std::uint8_t> tail;
  // On any failure the GUID is reset to zero, so no half-read value is seen.
  if (!U32(value.Data1) || !U16(value.Data2) || !U16(value.Data3) || !Raw(tail, sizeof value.Data4)) {
    value = GUID{};
    return false;
  }
  std::memcpy(value.Data4, tail.data(), sizeof value.Data4);
  return true;
}

bool WireReader::Bytes(std::span<const std::uint8_t>& bytes, std::size_t maxBytes) {
  bytes = {};
  std::uint32_t length = 0;
  if (!U32(length)) return false;
  // The length is bounded by the caller's maxBytes and by kMaxMessageBytes; Raw then checks that
  // that many bytes remain.
  if (length > maxBytes || length > kMaxMessageBytes) {
    ok_ = false;
    return false;
  }
  return Raw(bytes, length);
}

bool WireReader::Text(std::u16string& text, std::size_t maxUnits) {
  text.clear();
  std::uint32_t units = 0;
  // Count checks units × 2 against the remaining bytes, so the resize below can never exceed what
  // the message holds.
  if (!Count(units, sizeof(char16_t))) return false;
  if (units > maxUnits) {
    ok_ = false;
    return false;
  }
  text.resize(units);
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint16_t unit = 0;
    U16(unit);
    text[i] = static_cast<char16_t>(unit);
  }
  // Clearing keeps the rule that a failed read yields an empty result.
  if (!ok_) text.clear();
  return ok_;
}

bool WireReader::Count(std::uint32_t& count, std::size_t minItemBytes) {
  count = 0;
  std::uint32_t value = 0;
  if (!U32(value)) return false;
  const std::size_t itemBytes = minItemBytes == 0 ? 1 : minItemBytes;
  // The first test keeps value × itemBytes from overflowing; a zero item size counts as 1.
  // Example: a value of 10 with 2-byte items needs 20 bytes left.
  if (value > kMaxMessageBytes / itemBytes || value * itemBytes > Left()) {
    ok_ = false;
    return false;
  }
  count = value;
  return true;
}

bool WireReader::Raw(std::span<const std::uint8_t>& bytes, std::size_t size) {
  bytes = {};
  if (!ok_ || size > kMaxMessageBytes || bytes_.size() - offset_ < size) {
    ok_ = false;
    return false;
  }
  bytes = bytes_.subspan(offset_, size);
  offset_ += size;
  return true;
}

// Sizes other than 1, 2 and 4 fall to 8 bytes. ReadNumber makes the same choice, so both sides
// agree on the width.
void WriteNumber(WireWriter& out, std::uint64_t bits, std::size_t bytes) {
  switch (bytes) {
    case 1:
      out.U8(static_cast<std::uint8_t>(bits));
      break;
    case 2:
      out.U16(static_cast<std::uint16_t>(bits));
      break;
    case 4:
      out.U32(static_cast<std::uint32_t>(bits));
      break;
    default:
      out.U64(bits);
      break;
  }
}

std::uint64_t ReadNumber(WireReader& in, std::size_t bytes) {
  switch (bytes) {
    case 1: {
      std::uint8_t value = 0;
      in.U8(value);
      return value;
    }
    case 2: {
      std::uint16_t value = 0;
      in.U16(value);
      return value;
    }
    case 4: {
      std::uint32_t value = 0;
      in.U32(value);
      return value;
    }
    default: {
      std::uint64_t value = 0;
      in.U64(value);
      return value;
    }
  }
}

// Only 0 and 1 are valid. Any other flag fails the reader rather than counting as present.
bool ReadPresence(WireReader& in, bool& present) {
  std::uint8_t flag = 0;
  present = false;
  if (!in.U8(flag)) return false;
  if (flag > 1) {
    in.Fail();
    return false;
  }
  present = flag == 1;
  return true;
}

}  // namespace plat::com::remoting
