// Byte buffers written and shown as hexadecimal text in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and drops a trailing odd digit, so "abc" gives the single byte
// 0xab; a pair that starts with a non-hex character makes std::stoi throw.
inline Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
  }
  return bytes;
}

// Lower-case digits with the high nibble first, so 0x0A becomes "0a".
inline std::string ToHex(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t k = 0; k < n; ++k) {
    text += kDigits[data[k] >> 4];
    text += kDigits[data[k] & 15];
  }
  return text;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace ptxtest
