// What the substitution functions share: the texts they build, the size protocol that
// hands a text out, and the registry reads behind them.
#pragma once

#include "providers/substitution/url_substitution.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace providers::detail {

// The size protocol: `text` into `buffer` when it fits `*size` characters with its
// terminator; `*size` receives what it needs. 0, or ERROR_MORE_DATA with the buffer
// untouched.
DWORD HandOutText(std::u16string_view text, LPWSTR buffer, DWORD* size);

// Runs `build`, answering 8 when memory runs out.
template <class Build>
DWORD WithinMemory(Build&& build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The REG_SZ value `name` of `key`, read as a plain value into `capacity` characters.
// False when it cannot be read, is of another type or does not fit.
bool ReadPlainString(HKEY key, const std::u16string& name, DWORD capacity, DWORD flags, std::u16string& value);

// The names of the key's values in enumeration order (a name that fails to enumerate is
// left out); the error of asking for their count.
DWORD ValueNames(HKEY key, std::vector<std::u16string>& names);

// `text` with the pairs' tokens replaced.
std::u16string ReplacedText(std::u16string_view text, const SubstitutionPair* pairs, DWORD pairCount);

// The texts of SubstituteRegistryValues and AppendQueryParams, and of the two in turn.
DWORD SubstitutedText(LPCWSTR keyPath, std::u16string_view text, std::u16string& result);
DWORD AppendedText(LPCWSTR keyPath, std::u16string_view url, std::u16string& result);
DWORD SubstitutedAndAppendedText(LPCWSTR keyPath, std::u16string_view text, std::u16string& result);

// One of the builders above, handed out under the size protocol: 87 for a null key path,
// text or size; the builder's error; else HandOutText's answer.
using TextBuilder = DWORD (*)(LPCWSTR keyPath, std::u16string_view text, std::u16string& result);
DWORD HandOutBuilt(TextBuilder build, LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size);

}  // namespace providers::detail
