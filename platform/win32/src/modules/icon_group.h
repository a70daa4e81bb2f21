// Icon groups (RT_GROUP_ICON): the directory of an icon's images, and the choice of one.
#pragma once

#include <win32/base/types.h>

#include <optional>
#include <span>
#include <vector>

namespace plat::images::detail {

struct IconEntry {
  LONG width = 0;
  LONG height = 0;
  WORD bitCount = 0;
  WORD id = 0;  // of the RT_ICON resource
};

// u16 reserved, u16 type (1), u16 count, then per image: u8 width, u8 height (0 means
// 256), u8 colours, u8 reserved, u16 planes, u16 bits a pixel, u32 bytes, u16 id.
// Empty when the bytes are not such a group.
std::vector<IconEntry> ReadIconGroup(std::span<const BYTE> group);

// The image nearest to the size (sum of the differences of width and height), the
// deepest among equals; nothing for an empty group.
std::optional<IconEntry> ChooseIcon(const std::vector<IconEntry>& entries, LONG width, LONG height);

}  // namespace plat::images::detail
