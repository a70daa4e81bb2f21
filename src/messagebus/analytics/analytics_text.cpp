/*
 * Implements the analytics text helpers on a few private pieces. ReplaceAll compares in place with
 * SameAt, which folds only ASCII capitals when case is ignored. FormatUtcTime checks every field
 * gmtime_r produced before formatting. UtcSecondsNow converts the platform file time, counted in
 * 100-nanosecond ticks since 1601, to Unix seconds.
 */
#include "messagebus/analytics/analytics_text.h"

#include <ctime>
#include <string>

namespace Tavin::Analytics {
namespace {

// Only A to Z are lowered; every other code unit, non-ASCII letters included, compares as it is.
char16_t ClassicLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The caller must keep at + part.size() within text.size(); the loop condition in ReplaceAll
// guarantees this.
bool SameAt(const std::u16string& text, std::size_t at, const std::u16string& part, bool ignoreCase) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char16_t a = text[at + i];
    const char16_t b = part[i];
    if (ignoreCase ? ClassicLower(a) != ClassicLower(b) : a != b) return false;
  }
  return true;
}

// Rejects any field out of range; seconds may reach 60 for a leap second, and a negative tm_year
// (a year before 1900) fails.
bool FieldsInRange(const std::tm& t) {
  return t.tm_sec >= 0 && t.tm_sec <= 60 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_hour >= 0 && t.tm_hour <= 23 &&
         t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_mon >= 0 && t.tm_mon <= 11 && t.tm_year >= 0 && t.tm_wday >= 0 &&
         t.tm_wday <= 6 && t.tm_yday >= 0 && t.tm_yday <= 365;
}

constexpr ULONGLONG kUnixEpochFileTimeTicks = 116444736000000000ULL;
constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000ULL;

}  // namespace

std::int64_t UtcSecondsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two 32-bit halves into one 64-bit tick count.
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // Ticks equal to the epoch constant give 0; each further 10,000,000 ticks add one second.
  return static_cast<std::int64_t>((ticks - kUnixEpochFileTimeTicks) / kFileTimeTicksPerSecond);
}

std::u16string DecimalText(std::int64_t value) {
  std::u16string text;
  // std::to_string yields only ASCII digits and a minus sign, so widening each char keeps the text
  // exact; -42 gives u"-42".
  for (const char c : std::to_string(value)) text += static_cast<char16_t>(c);
  return text;
}

void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to, bool ignoreCase) {
  if (from.empty()) return;
  std::size_t at = 0;
  // Example: replacing one backslash with two in a\b matches at 1, and the text becomes a\\b.
  // Scanning resumes at 3, so the inserted backslashes are not matched again.
  while (at + from.size() <= text.size()) {
    if (SameAt(text, at, from, ignoreCase)) {
      text.replace(at, from.size(), to);
      at += to.size();
    } else {
      ++at;
    }
  }
}

bool FormatUtcTime(char16_t (&buffer)[kUtcTimeBufferSize], const char16_t* format, std::int64_t seconds) {
  // Emptied first, so every failure leaves an empty string.
  buffer[0] = u'\0';
  if (seconds < 0 || format == nullptr) return false;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm broken{};
  if (gmtime_r(&time, &broken) == nullptr || !FieldsInRange(broken)) return false;
  // wcsftime returns 0 when the result and its terminating null do not fit the 50 units, and also
  // when the formatted text is empty.
  return wcsftime(buffer, kUtcTimeBufferSize, format, &broken) != 0;
}

}  // namespace Tavin::Analytics
