// Windows-1252, the ANSI code page of this platform, for the platform's own narrow calls.
#pragma once

#include <string>
#include <string_view>

namespace plat::detail {

std::u16string Cp1252ToUtf16(std::string_view text);
// Characters 1252 cannot show become '?'.
std::string Utf16ToCp1252(std::u16string_view text);

}  // namespace plat::detail
