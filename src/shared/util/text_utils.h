// Small text helpers of the product's shared code.
#pragma once

#include "shared/util/format_string.h"

#include <windows.h>

#include <optional>
#include <string>

// Each byte as two upper-case hexadecimal digits, joined by "-"; then trailing "-00"
// groups are dropped while the text is longer than 17 characters, so an eight-byte
// address whose last two bytes are zero prints as six groups.
std::u16string FormatMacAddress(const BYTE* bytes, DWORD count);

// The value with its two bytes swapped (network to host order here).
inline USHORT NetToHostShort(USHORT value) { return static_cast<USHORT>((value >> 8) | (value << 8)); }

// A copy of a text that may be null: nothing for null.
inline std::optional<std::u16string> OptionalTextCopy(LPCWSTR text) {
  return text != nullptr ? std::optional<std::u16string>(text) : std::nullopt;
}

// A copy with "<" as "&lt;" and ">" as "&gt;"; nothing else is escaped.
std::u16string EscapeXmlAngleBrackets(const std::u16string& text);

// The printf-style result (home wide-format semantics) as a new string.
template <typename... Args>
std::u16string FormatCString(const WCHAR* format, const Args&... args) {
  return Fennrock::FormatString(format, args...);
}

// A text in a block of the COM task allocator and the block's size in bytes, terminator
// included.
struct CoTaskMemString {
  LPWSTR text = nullptr;
  DWORD size = 0;
};

// For a text that is not null: frees the record's old block and gives it a zeroed block
// of (length + 1) * 2 bytes holding the text (null and 0 when it cannot be allocated).
// A null text changes nothing.
void CoTaskMemStringAssign(CoTaskMemString& record, LPCWSTR text);
