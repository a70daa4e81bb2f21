/*
 * Converts between bytes and hexadecimal text, two digits per byte, reading leniently and writing
 * upper case.
 */
#include "shared/util/hex_bytes.h"

namespace {

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

void ReadHexPairs(std::u16string_view text, BYTE* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    BYTE value = 0;
    const std::u16string_view pair = 2 * i < text.size() ? text.substr(2 * i, 2) : std::u16string_view();
    for (const char16_t c : pair) {
      const int digit = DigitValue(c);
      // A non-digit ends the pair with the value read so far: "4G" gives 4 and "G4" gives 0.
      if (digit < 0) break;
      value = static_cast<BYTE>(value * 16 + digit);
    }
    bytes[i] = value;
  }
}

std::u16string HexText(const BYTE* bytes, std::size_t count) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // The high nibble comes first: 0x3C gives "3C".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}
