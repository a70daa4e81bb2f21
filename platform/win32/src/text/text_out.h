// Handing text back in a caller's buffer, with the size protocol of the home calls.
#pragma once

#include <win32/base/types.h>

#include <algorithm>
#include <string_view>

namespace plat::detail {

// Copies text and its terminator into a buffer of `size` characters: returns the length
// copied when it fits, else the size needed (terminator included) and leaves the buffer
// alone.
inline DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  const auto length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = u'\0';
  return length;
}

}  // namespace plat::detail
