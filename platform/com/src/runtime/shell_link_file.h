// The shell link file format as far as a local target: the header, the item-id list
// (skipped) and the location record whose local base path and common path suffix name
// the target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plat::com {

// The local target path of a link file's bytes; nothing for bytes that are no link, a
// link whose records overrun the file, or a link without a local path (a network or
// item-id-only link).
std::optional<std::u16string> LocalLinkTarget(std::span<const std::uint8_t> bytes);

}  // namespace plat::com
