// File-name patterns with the home wildcard rules.
#pragma once

#include <string_view>

namespace plat::detail {

// Whether `name` matches `pattern`: "*" stands for any text, "?" for one character (or
// for none just before a dot or at the end of the name), a "." before a wildcard or at
// the end of the pattern also matches the end of a name without one, and a "*" before a
// dot stops at the name's last dot. So "*.*" matches every name and "*." the names
// without a dot. Letters compare without regard to case unless `caseSensitive`.
bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name, bool caseSensitive = false);

}  // namespace plat::detail
