// Bytes as hexadecimal text, two digits each, without separators.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// Fills bytes[i] from the two digits at 2i of `text`, for i below `count`: a missing
// pair gives 0, and the reading of a pair stops at its first character that is not a
// hexadecimal digit.
void ReadHexPairs(std::u16string_view text, BYTE* bytes, std::size_t count);

// Each byte as two upper-case digits.
std::u16string HexText(const BYTE* bytes, std::size_t count);
