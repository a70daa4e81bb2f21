/*
 * Logging helpers: each level number maps to its display name, and a printf-style message is
 * formatted into a buffer of fixed size. The five fixed-level CLoggingIf methods send that text to
 * LogString without calling EnsureStarted, IsEnabled or IsLevelEnabled.
 */
#include "shared/logging/logging_if.h"

#include <algorithm>

namespace ETWLogging {

const WCHAR* LevelName(DWORD level) {
  static constexpr const WCHAR* kNames[] = {u"Normal", u"Warning", u"Information",
                                            u"Error",  u"Critical", u"Information"};
  // Levels 1 to 6 map to slots 0 to 5, so level 4 gives kNames[3], "Error"; 0, 7 and above give
  // null.
  return level >= kLevelNormal && level <= kLevelMax ? kNames[level - 1] : nullptr;
}

std::u16string FormatMessageLimited(LPCWSTR format, plat::FormatArgs args, std::size_t limit) {
  // The buffer starts at `limit` zero characters so that FormatTo can write up to `limit` of them
  // in place.
  std::u16string text(limit, u'\0');
  const std::ptrdiff_t length = plat::FormatTo(text.data(), limit, format, args);
  // A negative result from FormatTo yields an empty string; a count above `limit` is cut to
  // `limit`, so with 4159 a 5000-character report keeps 4159.
  text.resize(length < 0 ? 0 : std::min(static_cast<std::size_t>(length), limit));
  return text;
}

DWORD CLoggingIf::LogAtFixedLevel(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                                  plat::FormatArgs args) {
  // The temporary string lives until LogString returns, so the c_str pointer stays valid for the
  // whole call; the level moves to LogString's fourth parameter.
  return LogString(file, function, line, level, FormatMessageLimited(format, args, kMaxFormattedMessage).c_str());
}

// Each of the five wrappers only fixes its level and forwards to LogAtFixedLevel.
DWORD CLoggingIf::LogNormal(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  return LogAtFixedLevel(kLevelNormal, file, function, line, format, args);
}

DWORD CLoggingIf::LogError(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  return LogAtFixedLevel(kLevelError, file, function, line, format, args);
}

DWORD CLoggingIf::LogWarning(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  return LogAtFixedLevel(kLevelWarning, file, function, line, format, args);
}

DWORD CLoggingIf::LogCritical(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  return LogAtFixedLevel(kLevelCritical, file, function, line, format, args);
}

DWORD CLoggingIf::LogInformation(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  return LogAtFixedLevel(kLevelInformation, file, function, line, format, args);
}

}  // namespace ETWLogging
