// Text helpers of the HTTP parsing: received bytes read as the terminated text a copy of them
// would be, case-insensitive search, leading decimal numbers.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace drel {

// The bytes up to the first NUL (or all of them).
inline std::string_view TextUpToNul(const char* bytes, std::size_t length) {
  const void* nul = std::memchr(bytes, '\0', length);
  return {bytes, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length};
}

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first case-insensitive (ASCII) occurrence of the needle, or npos.
inline std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && AsciiLower(text[at + i]) == AsciiLower(needle[i])) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of the text (0 without digits), held at INT_MAX.
inline int LeadingNumber(std::string_view text) {
  long long value = 0;
  for (std::size_t i = 0; i < text.size() && IsDecimalDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

}  // namespace drel
