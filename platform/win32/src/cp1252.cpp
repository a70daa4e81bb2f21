/*
 * Converts between code page 1252 bytes and UTF-16, one unit for each byte, so each reserve is
 * exact. Bytes below 0x80 and from 0xA0 up keep their value as code units; only 0x80..0x9F go
 * through kHigh, and back they are found by searching it.
 */
#include "cp1252.h"

#include <algorithm>
#include <array>

namespace plat::detail {
namespace {

// 0x80..0x9F; the five bytes 1252 leaves undefined map to the same C1 control code.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte));
  }
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A code unit found at index i of kHigh becomes byte 0x80 + i. Any unit not found, including
    // each half of a surrogate pair, becomes '?'.
    const auto it = std::find(kHigh.begin(), kHigh.end(), c);
    out.push_back(it != kHigh.end() ? static_cast<char>(0x80 + (it - kHigh.begin())) : '?');
  }
  return out;
}

}  // namespace plat::detail
