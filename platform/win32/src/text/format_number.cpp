/*
 * Produces the digit text of the numeric printf conversions. FloatBody chooses among the
 * non-finite words, a hand-built hexadecimal form, or the C library's snprintf for e, f and g, and
 * then upper-cases the whole text when the conversion type is upper-case. IntegerDigits builds
 * integer digits from a sixteen-digit set. The sign is left to the caller through FloatBody's
 * `negative` out-parameter, so the decimal path formats only the magnitude. CLocaleScope makes
 * snprintf use the "C" locale's decimal point and restores the thread's previous locale when it
 * leaves scope.
 */
#include "text/format_number.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace plat::fmt {
namespace {

// Runs the C library's number formatting in the "C" locale, whatever the process set.
class CLocaleScope {
 public:
  // uselocale installs the "C" locale for this thread and returns the one it replaced, which the
  // destructor puts back. Copying is deleted so that the restore happens exactly once.
  CLocaleScope() : previous_(uselocale(Locale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t Locale() {
    // The "C" locale object is made on first use and kept for the rest of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t previous_;
};

// The low 52 bits of an IEEE double hold the fraction field; bit 51, its top bit, is set in every
// quiet NaN.
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;

const char* NonFiniteWord(double value, bool negative) {
  // With the quiet bit clear, the NaN is a signaling one.
  if (std::isinf(value)) return "inf";
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits & kQuietBit) == 0) return "nan(snan)";
  // The NaN that invalid operations produce (sign set, no payload) is "indefinite".
  return (negative && (bits & kMantissaMask) == kQuietBit) ? "nan(ind)" : "nan";
}

// The runtime's %a: all 13 hexadecimal digits of the mantissa unless a precision is
// given, the exponent in decimal without padding ("1.0000000000000p+0").
std::string HexBody(double value, int precision, bool alternate) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // A zero exponent field means zero or a subnormal: the lead digit is 0, and the exponent is 0
  // for zero or -1022 otherwise. Example: 1.0 has field 1023, so lead 1, exponent 0, mantissa 0,
  // giving "1.0000000000000p+0".
  const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & kMantissaMask;
  unsigned lead = exponentField == 0 ? 0 : 1;
  int exponent = exponentField == 0 ? (mantissa == 0 ? 0 : -1022) : exponentField - 1023;
  const int digits = precision < 0 ? 13 : precision;
  if (digits < 13) {
    const int shift = 4 * (13 - digits);
    // Adding half of the dropped bits rounds; a carry out of the 52 bits raises the lead digit.
    // Example: 1.5 with precision 0 gives mantissa 1<<52, which is over the mask, so lead becomes
    // 2, the mantissa becomes 0, and the text is "2p+0".
    mantissa += std::uint64_t{1} << (shift - 1);  // round half up
    if (mantissa > kMantissaMask) {
      ++lead;
      mantissa &= kMantissaMask;
    }
    mantissa >>= shift;
  }
  std::string body(1, static_cast<char>('0' + lead));
  if (digits > 0 || alternate) body.push_back('.');
  const int stored = std::min(digits, 13);
  // The kept digits are written most significant first; a precision above 13 adds trailing zeros
  // on the next line.
  for (int i = stored - 1; i >= 0; --i) body.push_back("0123456789abcdef"[(mantissa >> (4 * i)) & 0xF]);
  body.append(static_cast<std::size_t>(digits - stored), '0');
  body.push_back('p');
  body.push_back(exponent < 0 ? '-' : '+');
  body += std::to_string(exponent < 0 ? -exponent : exponent);
  return body;
}

std::string DecimalBody(double magnitude, char type, int precision, bool alternate) {
  // This builds, for example, "%#.*e" for '#' with type e; the precision is passed separately and
  // defaults to 6.
  std::string format = alternate ? "%#.*" : "%.*";
  format.push_back(type);
  const int effective = precision < 0 ? 6 : precision;
  CLocaleScope scope;
  char small[64];
  const int n = std::snprintf(small, sizeof small, format.c_str(), effective, magnitude);
  // Results of up to 63 characters come straight from the stack buffer. Longer ones, such as %f of
  // 1e300, use the measured length to size the string and format again.
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(n));
  std::string body(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(body.data(), body.size(), format.c_str(), effective, magnitude);
  body.resize(static_cast<std::size_t>(n));
  return body;
}

}  // namespace

std::string FloatBody(double value, char type, int precision, bool alternate, bool& negative) {
  // signbit makes -0.0 and a sign-set NaN count as negative.
  negative = std::signbit(value);
  const bool upper = std::isupper(static_cast<unsigned char>(type)) != 0;
  std::string body;
  if (!std::isfinite(value)) {
    body = NonFiniteWord(value, negative);
  } else if (type == 'a' || type == 'A') {
    body = HexBody(value, precision, alternate);
  } else {
    // snprintf always gets the lower-case type; case is applied afterwards to the digits, 'p', "e"
    // and the non-finite words alike, such as "NAN(IND)".
    body = DecimalBody(std::fabs(value), static_cast<char>(std::tolower(static_cast<unsigned char>(type))), precision,
                       alternate);
  }
  if (upper) {
    for (char& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return body;
}

std::string IntegerDigits(std::uint64_t value, unsigned base, bool upper, int minDigits) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Digits are collected least significant first, padded, then reversed. Example: 255 in base 16
  // with minDigits 4 gives "ff", then "ff00", then "00ff". Value 0 with minDigits 0 yields an
  // empty string.
  for (; value != 0; value /= base) digits.push_back(digitSet[value % base]);
  if (static_cast<int>(digits.size()) < minDigits) digits.append(static_cast<std::size_t>(minDigits) - digits.size(), '0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace plat::fmt
