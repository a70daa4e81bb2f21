// Text helpers of the analytics library: replacing every occurrence of a text, and a
// UTC time formatted into a fixed buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Tavin::Analytics {

// Replaces every occurrence of `from` by `to`, scanning on after each replacement (the
// inserted text is not scanned again); with `ignoreCase` the comparison ignores case
// under the classic locale. An empty `from` changes nothing.
void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to, bool ignoreCase);

// Whole seconds since 1970-01-01 UTC on the platform clock.
std::int64_t UtcSecondsNow();

// "true" or "false".
inline const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

// A number as decimal text.
std::u16string DecimalText(std::int64_t value);

inline constexpr std::size_t kUtcTimeBufferSize = 50;

// `seconds` since 1970-01-01 UTC formatted with `format` into `buffer`: false for negative
// seconds, a time that cannot be broken down or whose fields are out of range, or a
// result that does not fit.
bool FormatUtcTime(char16_t (&buffer)[kUtcTimeBufferSize], const char16_t* format, std::int64_t seconds);

}  // namespace Tavin::Analytics
