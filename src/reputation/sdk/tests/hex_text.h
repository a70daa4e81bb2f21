// Bytes as hexadecimal text, two digits a byte, for comparing digests and addresses.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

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

}  // namespace sdktest
