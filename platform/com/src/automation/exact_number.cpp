#include "automation/exact_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plat::com {
namespace {

using U128 = unsigned __int128;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0; }

// Trailing zeros move into the exponent: "01200" with exponent -1 becomes "12" with exponent 1,
// still 120. All zeros resets the whole value to zero.
void Normalize(ExactNumber& n) {
  const auto first = n.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    n = ExactNumber{};
    return;
  }
  n.digits.erase(0, first);
  const auto last = n.digits.find_last_not_of('0');
  n.exponent += static_cast<int>(n.digits.size() - 1 - last);
  n.digits.erase(last + 1);
}

std::string ToDigits(U128 value) {
  std::string text;
  while (value != 0) {
    text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(text.begin(), text.end());
  return text;
}

// The integer value of a number already rounded to a non-negative exponent; false when
// it needs more than 38 digits.
bool Magnitude(const ExactNumber& n, U128* out) {
  if (n.IsZero()) {
    *out = 0;
    return true;
  }
  // Any integer of at most 38 digits is below 2^128 (about 3.4 × 10^38), so this check alone rules
  // out overflow in the loops below.
  if (n.digits.size() + static_cast<std::size_t>(n.exponent) > 38) return false;
  U128 value = 0;
  for (char d : n.digits) value = value * 10 + static_cast<unsigned>(d - '0');
  for (int i = 0; i < n.exponent; ++i) value *= 10;
  *out = value;
  return true;
}

std::optional<ExactNumber> ParseRadix(std::u16string_view text, unsigned radix) {
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char16_t c : text) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return std::nullopt;
    // Testing before multiplying keeps value * radix + digit within 64 bits. A digit not below the
    // radix, such as '8' in octal, fails the parse.
    if (digit >= radix || value > (std::numeric_limits<unsigned long long>::max() - digit) / radix)
      return std::nullopt;
    value = value * radix + digit;
  }
  return ExactNumber::FromUnsigned(value);
}

}  // namespace

ExactNumber ExactNumber::FromUnsigned(unsigned long long value) {
  ExactNumber n;
  n.digits = ToDigits(value);
  Normalize(n);
  return n;
}

ExactNumber ExactNumber::FromSigned(long long value) {
  ExactNumber n = FromUnsigned(value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                         : static_cast<unsigned long long>(value));
  n.negative = value < 0;
  return n;
}

ExactNumber ExactNumber::FromDecimal(const DECIMAL& value) {
  ExactNumber n;
  // The 96-bit mantissa is Hi32 above Lo64, and the scale counts fraction digits: mantissa 12345
  // with scale 2 is 123.45.
  n.digits = ToDigits(static_cast<U128>(value.Hi32) << 64 | value.Lo64);
  n.exponent = -static_cast<int>(value.scale);
  Normalize(n);
  n.negative = !n.IsZero() && (value.sign & DECIMAL_NEG) != 0;
  return n;
}

ExactNumber ExactNumber::FromCurrency(const CY& value) {
  ExactNumber n = FromSigned(value.int64);
  // Currency is a 64-bit count of ten-thousandths, so 12345 becomes 1.2345. A zero keeps exponent
  // 0.
  if (!n.IsZero()) n.exponent -= 4;
  return n;
}

ExactNumber ExactNumber::FromDouble(double value, int significant) {
  char buffer[64];
  // Scientific form with significant - 1 fraction digits: 0.1 at 15 digits gives
  // "1.00000000000000e-01", which Parse reduces to 1 × 10^-1. Infinities and NaN give text Parse
  // rejects, so they become zero.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                                    significant - 1);
  std::u16string text(buffer, result.ptr);
  return Parse(text).value_or(ExactNumber{});
}

std::optional<ExactNumber> ExactNumber::Parse(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  ExactNumber n;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    n.negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // &H and &O read an unsigned hexadecimal or octal integer after the sign. "-&H0" stays unsigned.
  if (text.size() > 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h' || text[1] == u'O' || text[1] == u'o')) {
    auto value = ParseRadix(text.substr(2), (text[1] == u'H' || text[1] == u'h') ? 16 : 8);
    if (value) value->negative = n.negative && !value->IsZero();
    return value;
  }
  std::size_t i = 0;
  bool anyDigit = false;
  bool lastWasDigit = false;
  for (; i < text.size(); ++i) {  // integer part, with thousands separators between digits
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      n.digits.push_back(static_cast<char>(c));
      anyDigit = lastWasDigit = true;
    } else if (c == u',' && lastWasDigit) {
      lastWasDigit = false;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == u'.') {
    for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      n.digits.push_back(static_cast<char>(text[i]));
      --n.exponent;
      anyDigit = true;
    }
  }
  if (!anyDigit) return std::nullopt;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negativeExponent = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    long long exponent = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
      exponent = std::min<long long>(exponent * 10 + (text[i] - u'0'), 100000);
    n.exponent += static_cast<int>(negativeExponent ? -exponent : exponent);
  }
  // Worked through: "-1,234.50e2" collects digits "123450" with exponent -2 + 2 = 0, which
  // Normalize turns into 12345 × 10^1, that is -123450.
  if (i != text.size()) return std::nullopt;
  // The sign is saved because Normalize clears it along with a zero value, so "-0" ends up
  // unsigned.
  const bool negative = n.negative;
  Normalize(n);
  n.negative = negative && !n.IsZero();
  return n;
}

ExactNumber ExactNumber::RoundedAt(int minExponent) const {
  if (IsZero() || exponent >= minExponent) return *this;
  const std::size_t drop = static_cast<std::size_t>(minExponent - exponent);
  ExactNumber r;
  r.negative = negative;
  r.exponent = minExponent;
  bool up = false;
  // When more digits are dropped than exist, the value is below half a unit and rounds to zero, so
  // up stays false.
  if (drop <= digits.size()) {
    r.digits = digits.substr(0, digits.size() - drop);
    const std::string_view dropped(digits.data() + r.digits.size(), drop);
    if (dropped[0] > '5') up = true;
    else if (dropped[0] == '5') {
      // Exactly half goes to the even neighbour. 1.25 at exponent -1 keeps "12" and stays 1.2,
      // while 1.35 keeps the odd "13" and becomes 1.4.
      const bool exactHalf = dropped.find_first_not_of('0', 1) == std::string_view::npos;
      const bool odd = !r.digits.empty() && ((r.digits.back() - '0') % 2) == 1;
      up = !exactHalf || odd;
    }
  }
  // The carry runs through trailing nines: 19.9 rounded at exponent 0 turns "19" into "20". All
  // nines, or an empty kept part as for 0.6, gain a leading 1.
  if (up) {
    int i = static_cast<int>(r.digits.size()) - 1;
    for (; i >= 0 && r.digits[static_cast<std::size_t>(i)] == '9'; --i) r.digits[static_cast<std::size_t>(i)] = '0';
    if (i < 0) r.digits.insert(r.digits.begin(), '1');
    else ++r.digits[static_cast<std::size_t>(i)];
  }
  Normalize(r);
  r.negative = negative && !r.IsZero();
  return r;
}

std::u16string ExactNumber::ToText() const {
  if (IsZero()) return u"0";
  std::string text = digits;
  if (exponent > 0) {
    text.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0) {
    const std::size_t fraction = static_cast<std::size_t>(-exponent);
    // Leading zeros are padded so one digit stays before the point: digits "5" with exponent -3
    // become "0005" and then "0.005".
    if (text.size() <= fraction) text.insert(0, fraction - text.size() + 1, '0');
    text.insert(text.size() - fraction, 1, '.');
  }
  if (negative) text.insert(0, 1, '-');
  return std::u16string(text.begin(), text.end());
}

HRESULT ToSigned(const ExactNumber& n, long long low, long long high, long long* out) {
  U128 magnitude = 0;
  if (!Magnitude(n.RoundedAt(0), &magnitude)) return DISP_E_OVERFLOW;
  // A negative value may reach -low, which is computed unsigned. For a byte range (-128, 127),
  // -128 fits but 128 overflows.
  const U128 limit = n.negative ? static_cast<U128>(0ULL - static_cast<unsigned long long>(low)) : static_cast<U128>(high);
  if (magnitude > limit) return DISP_E_OVERFLOW;
  *out = n.negative ? static_cast<long long>(0ULL - static_cast<unsigned long long>(magnitude))
                    : static_cast<long long>(magnitude);
  return S_OK;
}

HRESULT ToUnsigned(const ExactNumber& n, unsigned long long high, unsigned long long* out) {
  const ExactNumber rounded = n.RoundedAt(0);
  U128 magnitude = 0;
  // A negative value that rounds to zero, such as -0.4, is accepted as 0. One that does not round
  // to zero is an overflow.
  if (!Magnitude(rounded, &magnitude) || magnitude > high || (rounded.negative && magnitude != 0))
    return DISP_E_OVERFLOW;
  *out = static_cast<unsigned long long>(magnitude);
  return S_OK;
}

HRESULT ToDouble(const ExactNumber& n, double* out) {
  if (n.IsZero()) {
    *out = 0.0;
    return S_OK;
  }
  const std::string text = (n.negative ? "-" : "") + n.digits + "e" + std::to_string(n.exponent);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (n.exponent > 0) return DISP_E_OVERFLOW;
    *out = 0.0;  // too small: zero, as at home
    return S_OK;
  }
  *out = value;
  return S_OK;
}

HRESULT ToDecimal(const ExactNumber& n, DECIMAL* out) {
  constexpr U128 kLimit = static_cast<U128>(1) << 96;
  ExactNumber r = n.RoundedAt(-28);
  U128 mantissa = 0;
  for (;;) {
    ExactNumber scaled = r;
    const int scale = r.exponent < 0 ? -r.exponent : 0;
    scaled.exponent = r.exponent < 0 ? 0 : r.exponent;
    if (Magnitude(scaled, &mantissa) && mantissa < kLimit) {
      DECIMAL d{};
      d.scale = static_cast<BYTE>(scale);
      d.sign = r.negative ? DECIMAL_NEG : 0;
      d.Hi32 = static_cast<ULONG>(mantissa >> 64);
      d.Lo64 = static_cast<ULONGLONG>(mantissa);
      *out = d;
      return S_OK;
    }
    // While the mantissa is not below 2^96, one more fraction digit is rounded away. An integer
    // that is still too large cannot shrink and overflows.
    if (r.exponent >= 0) return DISP_E_OVERFLOW;
    r = r.RoundedAt(r.exponent + 1);
  }
}

HRESULT ToCurrency(const ExactNumber& n, CY* out) {
  // Rounding to four decimals and shifting by 4 gives the ten-thousandths count: 1.23456 becomes
  // 1.2346 and then 12346.
  ExactNumber scaled = n.RoundedAt(-4);
  if (!scaled.IsZero()) scaled.exponent += 4;
  long long value = 0;
  const HRESULT hr = ToSigned(scaled, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), &value);
  if (SUCCEEDED(hr)) out->int64 = value;
  return hr;
}

}  // namespace plat::com
