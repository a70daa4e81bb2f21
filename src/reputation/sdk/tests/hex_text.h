// Bytes as hexadecimal text, two digits a byte, for comparing digests and addresses, and
// bytes written as such text.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

#include "sample_data.h"

namespace sdktest {

inline std::string HexText(const unsigned char* bytes, std::size_t n, bool upper = false) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// "80 04 00 01" -> the bytes; spaces and line breaks are ignored.
inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace sdktest
