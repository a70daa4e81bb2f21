/*
 * Copies text into a zero-filled block from the COM task allocator; the receiver frees it with
 * CoTaskMemFree.
 */
#include "alert/diagnostics/task_text.h"

#include <algorithm>
#include <cstring>

namespace diagnostics {

LPWSTR TaskTextCopy(std::u16string_view text, std::size_t room) {
  const std::size_t length = std::min(text.size(), kLongestTaskText);
  // Text is cut at kLongestTaskText, and a room of 0 counts as 1. Example: 5 units with room 2
  // take 7 WCHARs, the last two of them zeros.
  const std::size_t size = (length + std::max<std::size_t>(room, 1)) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(size));
  if (copy == nullptr) return nullptr;
  std::memset(copy, 0, size);
  std::copy_n(text.data(), length, copy);
  return copy;
}

}  // namespace diagnostics
