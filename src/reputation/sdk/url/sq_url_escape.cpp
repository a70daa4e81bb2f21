/*
 * Builds at compile time the four byte-indexed tables that say what a percent escape may decode
 * to, and decodes one escape against a chosen table. An entry of 0 rejects the escape, so the
 * caller keeps its '%' as a literal character.
 */
#include "reputation/sdk/url/sq_url_escape.h"

#include <string_view>

namespace sqsdk::url {
namespace {

constexpr bool IsControlOrHigh(unsigned value) { return value <= 0x20 || value >= 0x7F; }

constexpr std::string_view kReserved = "$&+,/:;=?@";

constexpr DecodeTable MakeParseTable(bool upper) {
  DecodeTable table{};
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    // Space is caught by the <= 0x20 test, so %20 never decodes in the parser's tables.
    if (IsControlOrHigh(value) || kReserved.find(c) != std::string_view::npos) continue;
    table[value] = upper ? UpperAscii(c) : c;
  }
  return table;
}

constexpr DecodeTable MakeCgiTable(bool mode1) {
  DecodeTable table{};
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    if ((value >= 0x01 && value <= 0x1F) || value >= 0x7F) continue;
    if (c == '~' || c == ' ') {
      table[value] = ' ';
    } else if (c == '+') {
      table[value] = mode1 ? '+' : ' ';
    } else if (!mode1 && std::string_view("$&,/:;=?@").find(c) != std::string_view::npos) {
      continue;
    } else {
      table[value] = UpperAscii(c);
    }
  }
  return table;
}

}  // namespace

constexpr DecodeTable kParseKeepCase = MakeParseTable(false);
constexpr DecodeTable kParseUpperCase = MakeParseTable(true);
constexpr DecodeTable kCgiMode0 = MakeCgiTable(false);
constexpr DecodeTable kCgiMode1 = MakeCgiTable(true);

Escape DecodeEscape(const char* p, std::size_t left, const DecodeTable& table) noexcept {
  // left > 2 puts both hex digits inside the text: for "%41" left is 3 and the value 0x41 gives
  // 'A' in the keep-case table.
  if (left > 2) {
    const int value = HexValue(p + 1, 2);
    if (value >= 0 && table[static_cast<unsigned>(value)] != 0) return {3, table[static_cast<unsigned>(value)]};
  }
  // Also reached when the two-digit form fails, as for "%u0041", whose 'u' is no hex digit; the
  // check below 256 keeps the table index in range, so "%u0100" decodes to nothing.
  if (left > 5 && (p[1] == 'u' || p[1] == 'U')) {
    const int value = HexValue(p + 2, 4);
    if (value >= 0 && value < 256 && table[static_cast<unsigned>(value)] != 0)
      return {6, table[static_cast<unsigned>(value)]};
  }
  return {};
}

}  // namespace sqsdk::url
