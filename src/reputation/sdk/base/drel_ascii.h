// Character classes of the SDK's parsers, the same whatever locale the process runs in.
#pragma once

namespace drel {

// White space as the C library counts it in the "C" locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline unsigned char ToAsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace drel
