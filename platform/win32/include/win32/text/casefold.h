// Case-insensitive comparison of UTF-16 text, as file names, registry keys and
// environment names compare on Windows: code unit by code unit after the simple
// upper-case mapping.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// <0, 0, >0 as the upper-cased texts compare by code unit.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Ordering and hashing for containers keyed case-insensitively.
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }
};
struct HashNoCase {
  std::size_t operator()(std::u16string_view text) const;
};
struct EqualNoCase {
  bool operator()(std::u16string_view a, std::u16string_view b) const { return EqualsNoCase(a, b); }
};

}  // namespace plat
