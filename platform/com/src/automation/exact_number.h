// Exact decimal numbers for automation coercion: digits × 10^exponent, so that texts,
// DECIMALs, currency and 64-bit integers convert without losing a digit.
#pragma once

#include <com/automation_types.h>

#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

struct ExactNumber {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int exponent = 0;

  static ExactNumber FromSigned(long long value);
  static ExactNumber FromUnsigned(unsigned long long value);
  static ExactNumber FromDecimal(const DECIMAL& value);
  static ExactNumber FromCurrency(const CY& value);
  // A double with `significant` digits, as the home conversions take it.
  static ExactNumber FromDouble(double value, int significant);
  // A number text in the home forms (see com/variant.h); nothing when it is not one.
  static std::optional<ExactNumber> Parse(std::u16string_view text);

  bool IsZero() const { return digits.empty(); }
  // The value rounded half to even at 10^minExponent.
  ExactNumber RoundedAt(int minExponent) const;
  // A text with a point where needed and no exponent ("-12.5").
  std::u16string ToText() const;
};

// Each conversion gives S_OK, DISP_E_OVERFLOW when the value does not fit.
HRESULT ToSigned(const ExactNumber& n, long long low, long long high, long long* out);
HRESULT ToUnsigned(const ExactNumber& n, unsigned long long high, unsigned long long* out);
HRESULT ToDouble(const ExactNumber& n, double* out);
HRESULT ToDecimal(const ExactNumber& n, DECIMAL* out);
HRESULT ToCurrency(const ExactNumber& n, CY* out);

}  // namespace plat::com
