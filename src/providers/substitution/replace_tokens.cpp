// Token replacement and the size protocol that hands texts out.
#include "providers/substitution/substitution_text.h"

namespace providers {
namespace detail {

// Replaces tokens in a text and hands the result out under the size protocol. ReplacedText builds
// the new text pair by pair. HandOutText copies it into the caller's buffer or reports the size
// needed. ReplaceTokens checks its arguments and runs the two, with memory exhaustion answered as
// 8.
DWORD HandOutText(std::u16string_view text, LPWSTR buffer, DWORD* size) {
  const DWORD capacity = *size;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  *size = needed;
  // *size is set before this return, so a size query and a too-small buffer both learn the need:
  // "abc" needs 4.
  if (buffer == nullptr) return ERROR_SUCCESS;
  if (capacity < needed) return ERROR_MORE_DATA;
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return ERROR_SUCCESS;
}

std::u16string ReplacedText(std::u16string_view text, const SubstitutionPair* pairs, DWORD pairCount) {
  std::u16string current(text);
  for (DWORD k = 0; k < pairCount; ++k) {
    const std::u16string& token = pairs[k].token;
    // An empty token would match at every position without moving `from`, and the loop would never
    // end.
    if (token.empty()) continue;
    std::u16string next;
    std::size_t from = 0;
    // Values go into `next` while the search continues in `current` after the match, so a value
    // that contains its own token is not replaced again.
    for (std::size_t at = current.find(token); at != std::u16string::npos; at = current.find(token, from)) {
      next.append(current, from, at - from);
      next += pairs[k].value;
      from = at + token.size();
    }
    next.append(current, from);
    current = std::move(next);
  }
  return current;
}

}  // namespace detail

DWORD ReplaceTokens(LPCWSTR text, const SubstitutionPair* pairs, DWORD pairCount, LPWSTR buffer, DWORD* size) {
  // Only a buffer that has room for it gets its first character cleared.
  if (buffer != nullptr && size != nullptr && *size >= 1) buffer[0] = 0;
  // A null pairs array is rejected even when pairCount is 0.
  if (text == nullptr || size == nullptr || pairs == nullptr) return ERROR_INVALID_PARAMETER;
  return detail::WithinMemory(
      [&] { return detail::HandOutText(detail::ReplacedText(text, pairs, pairCount), buffer, size); });
}

}  // namespace providers
