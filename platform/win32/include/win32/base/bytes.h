// Little-endian byte layouts written and read one field at a time, never by copying a
// struct whose layout the compiler chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class ByteWriter {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // UTF-16 code units, little-endian, without a terminator.
  void Text16(std::u16string_view text) {
    for (char16_t c : text) U16(c);
  }
  // Zero bytes up to the next multiple of `alignment`.
  void Align(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
  }
  // Overwrites a 16-bit field written earlier.
  void PatchU16(std::size_t offset, std::uint16_t v) {
    bytes_[offset] = static_cast<std::uint8_t>(v);
    bytes_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Data() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  void Le(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; any read past the end makes the reader fail for good, and
// every later read returns zero.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64() { return Le(8); }
  std::u16string Text16(std::size_t units) {
    std::u16string text;
    if (!Has(units * 2)) return text;
    for (std::size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(U16()));
    return text;
  }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    if (!Has(count)) return {};
    auto out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  bool Ok() const { return ok_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }

 private:
  bool Has(std::size_t count) {
    if (ok_ && count <= data_.size() - pos_) return true;
    ok_ = false;
    return false;
  }
  std::uint64_t Le(int count) {
    if (!Has(static_cast<std::size_t>(count))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(count);
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A little-endian field of a byte buffer, for walking structures in place.
inline std::uint16_t ReadU16At(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

}  // namespace plat
