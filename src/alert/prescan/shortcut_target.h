// The program a shortcut file starts, through the shell's link object.
#pragma once

#include <optional>
#include <string>

namespace prescan {

// Loads the link, resolves it without a user interface, tracking, search or update of
// its location record, and gives its target path in short form; nothing when any step
// fails (a file that is no readable link, a target that is gone). COM must be initialised.
std::optional<std::u16string> ShortcutTarget(const std::u16string& linkPath);

}  // namespace prescan
