// UTF-8 <-> UTF-16 conversions used inside the platform layer (host file names, the
// environment, ...). Ill-formed input becomes U+FFFD; nothing throws.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace plat
