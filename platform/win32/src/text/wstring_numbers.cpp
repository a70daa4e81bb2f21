// Conversions between UTF-16 text and numbers.
#include <win32/text/wstring.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "text/cstring_impl.h"

namespace {

// 99 marks a non-digit: it is not below any accepted base, so the digit loop stops there.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

const char16_t* SkipSpace(const char16_t* p) {
  while (iswspace(*p)) ++p;
  return p;
}

// strtol-style parsing into T: leading white space, a sign, a "0x" prefix for base 16
// (base 0 also detects octal). Out-of-range values saturate with ERANGE; an unsigned
// type negates a negative value, as the C library does.
template <typename T>
T ParseInteger(const char16_t* s, char16_t** end, int base) {
  // Until digits are found, end points at s itself, so for "  -x" no characters count as consumed,
  // not even the space and sign.
  if (end != nullptr) *end = const_cast<char16_t*>(s);
  // Base 0 asks for detection; base 1 and bases above 36 are rejected.
  if (s == nullptr || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return 0;
  }
  const char16_t* p = SkipSpace(s);
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  // The prefix counts only when a hex digit follows, so "0x" alone parses as 0 with end just after
  // the '0'.
  const bool hexPrefix = p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16;
  if ((base == 0 || base == 16) && hexPrefix) {
    base = 16;
    p += 2;
  } else if (base == 0) {
    // With base 0 and no hex prefix, a leading '0' selects octal, so "017" gives 15.
    base = *p == u'0' ? 8 : 10;
  }
  constexpr bool kSigned = std::numeric_limits<T>::is_signed;
  using U = std::make_unsigned_t<T>;
  // The magnitude limit is one larger for a negative signed result, so for a 32-bit type
  // "-2147483648" fits while "2147483648" overflows.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (kSigned && negative ? 1 : 0);
  std::uint64_t value = 0;
  bool overflow = false;
  const char16_t* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // The test runs before the multiply, so value never passes the limit; digits are still
    // consumed after an overflow so that end lands after the whole number.
    if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) overflow = true;
    if (!overflow) value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (p == digits) return 0;
  if (end != nullptr) *end = const_cast<char16_t*>(p);
  if (overflow) {
    errno = ERANGE;
    // Signed types saturate by sign; unsigned types always saturate to max, even when a minus sign
    // was given.
    if (kSigned && negative) return std::numeric_limits<T>::min();
    return std::numeric_limits<T>::max();
  }
  const U magnitude = static_cast<U>(value);
  // Negation happens in the unsigned type and wraps: "-1" into a 32-bit unsigned type gives
  // 4294967295, and "-5" into a signed type wraps to 2^32-5, which converts back to -5.
  return static_cast<T>(negative ? static_cast<U>(U{0} - magnitude) : magnitude);
}

// Writes `magnitude` in `radix` with a leading '-' when `negative`.
errno_t FormatInteger(std::uint64_t magnitude, bool negative, char16_t* buffer, std::size_t size, int radix) {
  if (buffer == nullptr || size == 0) return plat::cstr::Fail(EINVAL);
  // The buffer is emptied first, so every failure below leaves it empty.
  buffer[0] = 0;
  // The buffer must hold at least one digit and the terminator, plus a sign when negative; this
  // check comes before the radix check, so a tiny buffer reports ERANGE even with a bad radix.
  if (size <= (negative ? 2u : 1u)) return plat::cstr::Fail(ERANGE);
  if (radix < 2 || radix > 36) return plat::cstr::Fail(EINVAL);
  char16_t digits[64];
  std::size_t n = 0;
  // Digits are produced least significant first and reversed when copied out; the do-while makes 0
  // produce "0", and 64 entries cover 64-bit values in radix 2.
  do {
    const auto d = static_cast<int>(magnitude % static_cast<unsigned>(radix));
    // Digits above 9 are lower-case letters, so 255 in radix 16 is "ff".
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude != 0);
  const std::size_t total = n + (negative ? 1 : 0);
  // For -42 in radix 10 the text needs 3 units plus the terminator, so a size of 4 fits and a size
  // of 3 gives ERANGE with an empty buffer.
  if (total + 1 > size) return plat::cstr::Fail(ERANGE);
  std::size_t i = 0;
  if (negative) buffer[i++] = u'-';
  while (n > 0) buffer[i++] = digits[--n];
  buffer[i] = 0;
  return 0;
}

// Only radix 10 shows a sign; other radixes show the two's complement of the type.
template <typename T>
errno_t SignedToText(T value, char16_t* buffer, std::size_t size, int radix) {
  using U = std::make_unsigned_t<T>;
  const bool negative = radix == 10 && value < 0;
  // Negating in U handles the most negative value, whose magnitude 2^63 fits a UINT64; in radix 16
  // an int of -1 gives "ffffffff".
  const U bits = static_cast<U>(value);
  return FormatInteger(negative ? static_cast<U>(U{0} - bits) : bits, negative, buffer, size, radix);
}

// The unchecked forms trust the caller's buffer to hold any text (64 digits at most).
template <typename T>
char16_t* Unchecked(T value, char16_t* buffer, int radix, errno_t (*convert)(T, char16_t*, std::size_t, int)) {
  // 66 allows 64 digits, a sign and the terminator; the error code from convert is dropped, and
  // the buffer is returned either way.
  convert(value, buffer, 66, radix);
  return buffer;
}

}  // namespace

LONG wcstol(const char16_t* s, char16_t** end, int base) { return ParseInteger<LONG>(s, end, base); }
ULONG wcstoul(const char16_t* s, char16_t** end, int base) { return ParseInteger<ULONG>(s, end, base); }
INT64 _wcstoi64(const char16_t* s, char16_t** end, int base) { return ParseInteger<INT64>(s, end, base); }
UINT64 _wcstoui64(const char16_t* s, char16_t** end, int base) { return ParseInteger<UINT64>(s, end, base); }
// The _wto forms parse in base 10 and report no end pointer; overflow still saturates and sets
// errno.
int _wtoi(const char16_t* s) { return ParseInteger<int>(s, nullptr, 10); }
LONG _wtol(const char16_t* s) { return ParseInteger<LONG>(s, nullptr, 10); }
INT64 _wtoi64(const char16_t* s) { return ParseInteger<INT64>(s, nullptr, 10); }

double wcstod(const char16_t* s, char16_t** end) {
  if (end != nullptr) *end = const_cast<char16_t*>(s);
  if (s == nullptr) {
    errno = EINVAL;
    return 0;
  }
  // The number is ASCII: copy the ASCII run and let the C library parse it in the "C"
  // locale, so the decimal point is always '.'.
  const char16_t* start = SkipSpace(s);
  std::string ascii;
  // Only printable ASCII is copied, one char per unit, so any offset into ascii is the same offset
  // from start.
  for (const char16_t* p = start; *p != 0 && *p < 0x80 && *p > u' '; ++p) ascii.push_back(static_cast<char>(*p));
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* parsedEnd = nullptr;
  const double value = strtod_l(ascii.c_str(), &parsedEnd, cLocale);
  // end moves only when strtod_l consumed something: for "  3.5kg" ascii is "3.5kg", parsedEnd is
  // at offset 3, and end points at the 'k'.
  if (parsedEnd != ascii.c_str() && end != nullptr) *end = const_cast<char16_t*>(start + (parsedEnd - ascii.c_str()));
  return value;
}

errno_t _itow_s(int value, char16_t* buffer, std::size_t size, int radix) {
  return SignedToText(value, buffer, size, radix);
}
errno_t _ltow_s(LONG value, char16_t* buffer, std::size_t size, int radix) {
  return SignedToText(value, buffer, size, radix);
}
errno_t _i64tow_s(INT64 value, char16_t* buffer, std::size_t size, int radix) {
  return SignedToText(value, buffer, size, radix);
}
errno_t _ultow_s(ULONG value, char16_t* buffer, std::size_t size, int radix) {
  return FormatInteger(value, false, buffer, size, radix);
}
errno_t _ui64tow_s(UINT64 value, char16_t* buffer, std::size_t size, int radix) {
  return FormatInteger(value, false, buffer, size, radix);
}

char16_t* _itow(int value, char16_t* buffer, int radix) { return Unchecked(value, buffer, radix, _itow_s); }
char16_t* _ultow(ULONG value, char16_t* buffer, int radix) { return Unchecked(value, buffer, radix, _ultow_s); }
char16_t* _i64tow(INT64 value, char16_t* buffer, int radix) { return Unchecked(value, buffer, radix, _i64tow_s); }
char16_t* _ui64tow(UINT64 value, char16_t* buffer, int radix) {
  return Unchecked(value, buffer, radix, _ui64tow_s);
}
