// Texts handed to the network-diagnostics framework: copies in blocks of the COM task
// allocator, which the framework frees.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

namespace diagnostics {

// The longest text handed out, in characters.
inline constexpr std::size_t kLongestTaskText = 65535;

// A zero-filled block of the text's length (cut to kLongestTaskText) plus `room`
// characters (at least 1, for the terminator) holding the text; null when the allocator
// fails.
LPWSTR TaskTextCopy(std::u16string_view text, std::size_t room = 1);

}  // namespace diagnostics
