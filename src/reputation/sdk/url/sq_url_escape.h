// Percent escapes of URL text and the tables that say which bytes an escape may stand for.
// A table entry of 0 means the escape does not decode: its '%' stays a literal character.
#pragma once

#include <array>
#include <cstddef>

namespace sqsdk::url {

using DecodeTable = std::array<char, 256>;

// The parser's tables: reserved characters, controls, space and bytes from 0x7F up never
// decode; the second table upper-cases letters.
extern const DecodeTable kParseKeepCase;
extern const DecodeTable kParseUpperCase;
inline const DecodeTable& ParseTable(bool upper) { return upper ? kParseUpperCase : kParseKeepCase; }

// The CGI value decoder's tables: both upper-case letters and turn '~' into a space; mode 1
// decodes the reserved characters and keeps '+', mode 0 does neither and turns '+' into a
// space.
extern const DecodeTable kCgiMode0;
extern const DecodeTable kCgiMode1;

// The value of a hex digit, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `count` hex digits at p (all of them there), or -1.
inline int HexValue(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigit(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

struct Escape {
  std::size_t length = 0;  // characters taken, the '%' included; 0 when nothing decodes
  char value = 0;
};

// The escape at p (p[0] is '%'), `left` being the characters from p on before the text ends:
// '%' and two hex digits, else '%', 'u' or 'U' and four hex digits of a value below 256;
// either only when the table's entry is not 0.
Escape DecodeEscape(const char* p, std::size_t left, const DecodeTable& table) noexcept;

// ASCII upper case; every other byte unchanged.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace sqsdk::url
