// The text forms of typed property values: how the settings-manager client writes them
// and reads them back (the standard conversions: leading white space skipped, characters
// after the number ignored; std::invalid_argument for a text with no number at its start,
// std::out_of_range for a number outside the destination's range).
#pragma once

#include <cstdint>
#include <string>

namespace Tavin::settings_text {

// Shortest general notation with 16 significant digits (0.1 -> "0.1").
std::u16string FromDouble(double value);
// Fixed notation with six decimals (0.1 -> "0.100000").
std::u16string FromDoubleFixed(double value);
std::u16string FromUnsigned(std::uint64_t value);
std::u16string FromSigned(std::int64_t value);
// "1" or "0".
std::u16string FromBool(bool value);

double ToDouble(const std::u16string& text);
std::uint32_t ToUInt32(const std::u16string& text);
std::uint64_t ToUInt64(const std::u16string& text);
std::int64_t ToInt64(const std::u16string& text);
std::int32_t ToInt32(const std::u16string& text);
// Any non-zero number is true.
bool ToBool(const std::u16string& text);

}  // namespace Tavin::settings_text
