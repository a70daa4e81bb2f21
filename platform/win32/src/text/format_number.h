// Digits of the numeric conversions (private to the formatter).
#pragma once

#include <cstdint>
#include <string>

namespace plat::fmt {

// The digits of a floating-point value's magnitude for conversion `type` (e, E, f, F,
// g, G, a, A) with `precision` (-1: the default) and the '#' flag. Infinity and NaN
// give the home runtime's words ("inf", "nan", "nan(ind)", "nan(snan)"); `negative`
// tells whether a '-' belongs in front.
std::string FloatBody(double value, char type, int precision, bool alternate, bool& negative);

// The digits of `value` in base 8, 10 or 16, at least `minDigits` of them (0 digits
// for value 0 with minDigits 0).
std::string IntegerDigits(std::uint64_t value, unsigned base, bool upper, int minDigits);

}  // namespace plat::fmt
