// Text splitter of the core library, also used by the message-bus library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tavin {

// Cuts `text` at every `delimiter`; the text after the last delimiter is the last part.
// An empty text gives no parts. With `dropEmpty` clear, empty parts stay ("1.2..3" gives
// "1", "2", "", "3"; a trailing delimiter gives a last empty part).
inline std::vector<std::u16string> SplitString(std::u16string_view text, char16_t delimiter, bool dropEmpty) {
  std::vector<std::u16string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(delimiter, start);
    const std::u16string_view part = text.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (!dropEmpty || !part.empty()) parts.emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace Tavin
