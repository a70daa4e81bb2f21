// The binary forms of resources the script names: string-table blocks, icons split
// into their images and group directory, bitmaps without their file header.
#pragma once

#include <win32/base/types.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat::rc {

inline constexpr WORD kStringsPerBlock = 16;

// The block of a string id (id / 16 + 1) and its place in the block.
inline WORD StringBlockOf(WORD id) { return static_cast<WORD>(id / kStringsPerBlock + 1); }
inline std::size_t StringIndexOf(WORD id) { return id % kStringsPerBlock; }

// Sixteen strings, each as a u16 length and that many UTF-16 code units (no
// terminator); an absent string has length 0.
std::vector<BYTE> EncodeStringBlock(const std::array<std::u16string, kStringsPerBlock>& strings);

// An icon file: its images, and the group directory that names them by the ids
// `firstId`, `firstId + 1`, ... Nothing when the bytes are not an icon file.
struct IconResources {
  std::vector<std::vector<BYTE>> images;
  std::vector<BYTE> group;
};
std::optional<IconResources> SplitIconFile(std::span<const BYTE> file, WORD firstId);

// A bitmap file without its 14-byte file header; nothing when it is not one.
std::optional<std::vector<BYTE>> BitmapResource(std::span<const BYTE> file);

}  // namespace plat::rc
