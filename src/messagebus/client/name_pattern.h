// The pattern of a subscription by pattern: a PCRE2 regular expression over UTF-16
// names, checked here before the bus is asked (the bus matches it against whole names).
#pragma once

#include <string>
#include <string_view>

namespace Tavin {

// Whether `text` is a regular expression; `error` says why not when it is not.
bool IsNamePattern(std::u16string_view text, std::string& error);

// Whether the pattern matches the whole of `name`, as the bus matches it; false for a
// text that is no regular expression.
bool NamePatternMatches(std::u16string_view pattern, std::u16string_view name);

}  // namespace Tavin
