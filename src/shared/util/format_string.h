// printf-style wide formatting into a string.
#pragma once

#include <windows.h>

#include <string>

namespace Fennrock {

// The formatted text: the length is measured first, the string sized to it, then
// printed. An invalid format or argument list gives an empty string.
std::u16string FormatStringV(const WCHAR* format, plat::FormatArgs args);

template <typename... Args>
std::u16string FormatString(const WCHAR* format, const Args&... args) {
  return FormatStringV(format, plat::MakeFormatArgs(args...));
}

}  // namespace Fennrock
