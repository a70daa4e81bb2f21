// Character classes of the SDK's parsers, the same whatever locale the process runs in.
#pragma once

namespace drel {

// White space as the C library counts it in the "C" locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace drel
