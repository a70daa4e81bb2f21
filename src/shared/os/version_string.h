// String values of a version block, read no further than their node holds.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Fennrock {

// The string value at `query` ("\StringFileInfo\040904b0\ProductName") of a version
// block that GetFileVersionInfoW filled: nothing when VerQueryValueW finds no value,
// else its text up to its first zero. The value's length counts characters for a text
// node but bytes for a binary one, so the text is taken from the node's own header (its
// length and type) and never reaches past the node or the block.
std::optional<std::u16string> QueryVersionString(std::span<const BYTE> block, std::u16string_view query);

}  // namespace Fennrock
