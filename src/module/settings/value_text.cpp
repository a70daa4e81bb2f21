#include "module/settings/value_text.h"

#include <win32/text/utf.h>

#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Tavin::settings_text {
namespace {

// The standard conversions read narrow text: code units beyond ASCII become a character
// that no number holds, so they end a number as any other non-digit would.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  return narrow;
}

}  // namespace

std::u16string FromDouble(double value) {
  std::ostringstream out;
  out.precision(16);
  out << value;
  return plat::Utf8ToUtf16(out.str());
}

std::u16string FromDoubleFixed(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return plat::Utf8ToUtf16(buffer);
}

std::u16string FromUnsigned(std::uint64_t value) { return plat::Utf8ToUtf16(std::to_string(value)); }

std::u16string FromSigned(std::int64_t value) { return plat::Utf8ToUtf16(std::to_string(value)); }

std::u16string FromBool(bool value) { return value ? u"1" : u"0"; }

double ToDouble(const std::u16string& text) { return std::stod(Narrow(text)); }

std::uint32_t ToUInt32(const std::u16string& text) {
  // An unsigned long of 32 bits, as the home platform's.
  const unsigned long long value = std::stoull(Narrow(text));
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("ToUInt32");
  return static_cast<std::uint32_t>(value);
}

std::uint64_t ToUInt64(const std::u16string& text) { return std::stoull(Narrow(text)); }

std::int64_t ToInt64(const std::u16string& text) { return std::stoll(Narrow(text)); }

std::int32_t ToInt32(const std::u16string& text) { return std::stoi(Narrow(text)); }

bool ToBool(const std::u16string& text) { return ToInt32(text) != 0; }

}  // namespace Tavin::settings_text
