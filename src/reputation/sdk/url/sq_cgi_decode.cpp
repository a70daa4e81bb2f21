// The CGI value decoder. Besides plain escapes it undoes the forms that hide an ASCII
// character from a simple decoder: a double-encoded '%' ("%25" followed by a %u form) and
// the full-width forms of letters and signs, as %uFFxx or as the three UTF-8 escapes
// %EF%BC%xx / %EF%BD%xx.
#include <cstring>

#include "reputation/sdk/url/sq_cgi.h"
#include "reputation/sdk/url/sq_url_escape.h"

using namespace sqsdk::url;

namespace sqsdk::url {
namespace {

// The table entry at `index`, or 0 outside the table.
char EntryAt(const DecodeTable& table, int index) {
  return index >= 0 && index < 256 ? table[static_cast<unsigned>(index)] : '\0';
}

// The full-width forms, read after the '%' at text[q] (`left` characters from q on):
// '%', 'u', "FF" and two hex digits xx stand for xx + 0x20; "%EF%BC%xx" for xx - 0x60 and
// "%EF%BD%xx" for xx - 0x20. The decoded byte and the characters taken from q, or 0.
Escape FullWidth(const char* text, std::size_t q, std::size_t left, const DecodeTable& table) {
  if (left > 5 && (text[q + 1] == 'u' || text[q + 1] == 'U') && HexValue(text + q + 2, 2) == 0xFF) {
    const int low = HexValue(text + q + 4, 2);
    if (const char value = low < 0 ? '\0' : EntryAt(table, low + 0x20)) return {6, value};
  }
  if (left > 8 && HexValue(text + q + 1, 2) == 0xEF && text[q + 3] == '%' && text[q + 6] == '%') {
    const int block = HexValue(text + q + 4, 2);
    const int low = HexValue(text + q + 7, 2);
    char value = '\0';
    if (low >= 0 && block == 0xBC) value = EntryAt(table, low - 0x60);
    if (low >= 0 && block == 0xBD) value = EntryAt(table, low - 0x20);
    if (value != '\0') return {9, value};
  }
  return {};
}

}  // namespace
}  // namespace sqsdk::url

extern "C" void sq_cgi_decode(char* text, std::uint32_t mode) noexcept {
  if (text == nullptr) return;
  const bool mode1 = (mode & SQ_CGI_DECODE_RESERVED) != 0;
  const DecodeTable& table = mode1 ? kCgiMode1 : kCgiMode0;
  const std::size_t length = std::strlen(text);  // the escape tests never look past it
  std::size_t write = 0;
  for (std::size_t i = 0; i < length;) {
    const char c = text[i];
    if (c != '%') {
      text[write++] = c == '~' || (c == '+' && !mode1) ? ' ' : c;
      ++i;
      continue;
    }
    std::size_t q = i;  // the '%' the full-width forms are read after
    const Escape escape = DecodeEscape(text + q, length - q, table);
    if (escape.length != 0 && escape.value != '%') {
      text[write++] = escape.value;
      i = q + escape.length;
      continue;
    }
    // An escaped '%' is tried once more as the start of a full-width form: its last
    // character stands for the '%'.
    if (escape.length != 0) q += escape.length - 1;
    const Escape wide = FullWidth(text, q, length - q, table);
    if (wide.length != 0) {
      text[write++] = wide.value;
      i = q + wide.length;
      continue;
    }
    text[write++] = '%';
    i = q + 1;
  }
  text[write] = '\0';
}
